#include "main/VpdMain.h"

#include "Common/Configuration/Configuration.h"
#include "Common/Result.h"
#include "Manager/Manager.h"
#include "OutputWriter/OutputWriter.h"
#include "PluginManager/PluginManager.h"
#include "main/CommandLine.h"
#include "main/CommandLineValidator.h"

#include <qor/ErrorManager.h>
#include <qor/File.h>
#include <qor/Process.h>
#include <qor/QorCfg.h>
#include <qor/String.h>
#include <qor/Trace.h>
#include <qor/Trust.h>

#include <malloc.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace {

// Components whose tracers -l sets; they share one sink.
const int TracedComponents[] = {Tracer::System, 2, 5};

int traceLevelOf(const String& name) {
    if (name.compareTo(L"high") == 0) {
        return Tracer::Information;
    }
    if (name.compareTo(L"medium") == 0) {
        return Tracer::Warning;
    }
    if (name.compareTo(L"low") == 0) {
        return Tracer::Error;
    }
    return Tracer::Off;
}

// 0, or Result::Untrusted with its record when a root run's libraries may be changed by others
// than root (a shared lib/ of the application directory that is not root's alone).
long checkLoadedLibraries() {
    if (!Trust::isRoot()) {
        return 0;
    }
    const std::string reason = Trust::checkLoadedLibraries();
    if (reason.empty()) {
        return 0;
    }
    Trace trace(Tracer::getInstance(Tracer::System), "vpdMain(int, wchar_t **)");
    TRACE_ERROR(trace) << "the run is refused: " << reason;
    return Result::Untrusted;
}

// Sets up tracing; 0, or Trust::Refused when a root run may not trust its trace settings (the
// refusal is traced then, on standard error).
long initializeTracing(const CommandLine& commandLine) {
    if (commandLine.getOption(L"-l") == 0) {
        Tracer::initialize(Tracer::StandardError, nullptr);
        String levelName;
        // Present, so the validator has seen to its value.
        static_cast<void>(commandLine.getValue(L"-l", levelName));
        const int level = traceLevelOf(levelName);
        for (const int component : TracedComponents) {
            Tracer::getInstance(component)->setLevel(level);
        }
        return 0;
    }
    if (QorCfg::getError() == QorCfg::Untrusted) {
        // config_dir comes from the refused file: its errors go to standard error instead.
        Tracer::initialize(Tracer::StandardError, nullptr);
        for (const int component : TracedComponents) {
            Tracer::getInstance(component)->setLevel(Tracer::Error);
        }
        return 0;
    }
    String path = QorCfg::getKey(L"config_dir");
    path.concat(File::pathSeparator);
    path.concat(L"QorTrace.properties");
    return Tracer::initialize(Tracer::FromProperties, path.toPath().c_str());
}

// True from the start of the run until vpdMain returns its result.
bool g_RunUnderWay = false;

// A plug-in may call exit() from any of its entry points. Such an end is a failed run: its
// record, no temporary file left, the previous report untouched, and never exit code 0.
void onExitBeforeFinishing(int status, void*) {
    if (!g_RunUnderWay) {
        return;
    }
    g_RunUnderWay = false;
    {
        Trace trace(Tracer::getInstance(Tracer::System), "vpdMain(int, wchar_t **)");
        TRACE_ERROR(trace) << "the run was ended by a call of exit(" << status
                           << ") before it finished";
    }
    OutputWriter::OutputWriter::cleanup();
    Tracer::cleanup();
    _exit(Result::OtherFailure);
}

// Wide copies of the argument words, argc + 1 entries with a null at the end. A copy that
// cannot be allocated stays null; the parser skips null words.
wchar_t** makeWideArguments(int argc, char** argv) {
    wchar_t** wide = new (std::nothrow) wchar_t*[argc + 1]();
    if (wide == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const String word = String::fromPath(argv[i]);
        const std::size_t size = static_cast<std::size_t>(word.length()) + 1;
        wide[i] = new (std::nothrow) wchar_t[size];
        if (wide[i] != nullptr) {
            std::wmemcpy(wide[i], word.c_str(), size);
        }
    }
    return wide;
}

void freeWideArguments(int argc, wchar_t** wide) {
    if (wide == nullptr) {
        return;
    }
    for (int i = 0; i < argc; ++i) {
        delete[] wide[i];
    }
    delete[] wide;
}

// A dalvex.changepriority beyond the system's range of nice values, applied at start before
// tracing is up and traced once it is.
struct PriorityClamp {
    bool clamped = false;
    String setting;
    int nice = 0;
};
PriorityClamp g_PriorityClamp;

void applyPriorityChange() {
    const int change = QorCfg::getPriorityChange(L"dalvex.changepriority");
    const int before = Process::getCurrentProcessPriority();
    // A refusal is never fatal: the run goes on at the priority it has.
    if (Process::setCurrentProcessPriority(change) != 0) {
        return;
    }
    const int after = Process::getCurrentProcessPriority();
    if (static_cast<long>(before) + change != after) {
        g_PriorityClamp.clamped = true;
        g_PriorityClamp.setting = QorCfg::getKey(L"dalvex.changepriority");
        g_PriorityClamp.nice = after;
    }
}

void tracePriorityClamp() {
    Trace trace(Tracer::getInstance(Tracer::System), "vpdMain(int, wchar_t**)");
    if (g_PriorityClamp.clamped) {
        TRACE_WARNING(trace) << "dalvex.changepriority=" << g_PriorityClamp.setting
                             << " is beyond the system's range of nice values ("
                             << Process::LowestNice << " to " << Process::HighestNice
                             << "): the nice value " << g_PriorityClamp.nice << " is used";
    }
}

// A run that an exception ended: no temporary report is left, and it is no call of exit().
void abandonRun() {
    g_RunUnderWay = false;
    OutputWriter::OutputWriter::cleanup();
}

// Runs one process entry; an exception that nothing else caught (an allocation that failed,
// for one) ends the run with a record instead of a crash.
long runGuarded(int argc, char** argv) {
    struct WideArguments {
        int count;
        wchar_t** words;
        ~WideArguments() { freeWideArguments(count, words); }
    };
    try {
        QorCfg::initialize(argc > 0 && argv[0] != nullptr ? argv[0] : "");
        const WideArguments wide{argc, makeWideArguments(argc, argv)};
        applyPriorityChange();
        const long result = vpdMain(argc, wide.words);
        QorCfg::cleanup();
        return result;
    } catch (const std::bad_alloc&) {
        abandonRun();
        Trace trace(Tracer::getInstance(Tracer::System), "main(int, char**)");
        TRACE_ERROR(trace) << "out of memory: the run is ended";
        return Result::OutOfMemory;
    } catch (const std::exception& exception) {
        abandonRun();
        Trace trace(Tracer::getInstance(Tracer::System), "main(int, char**)");
        TRACE_ERROR(trace) << "unexpected exception, the run is ended: " << exception.what();
        return Result::UncaughtException;
    }
}

// A scan allocates each value of its tables once and frees them all at its end. Small blocks
// are merged with their neighbours as they are freed, in the order they were made, rather
// than kept aside and merged in one late pass over the whole heap; and the heap grows in
// large steps. At 100,000 packages a quarter less time, the same peak memory.
void tuneHeap() {
    mallopt(M_MXFAST, 0);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace

void declareAcceptedOptions(CommandLineValidator& validator) {
    validator.setAcceptedOption(L"-h", false, false);
    validator.setAcceptedOption(L"-c", true, false);
    validator.setAcceptedOption(L"-o", true, false);
    validator.setAcceptedOption(L"-m", false, false);
    validator.setAcceptedOption(L"-p", false, false);
    validator.setAcceptedOption(L"-l", true, false);
    validator.setIncompatibleOptions({L"-m", L"-p"});
}

int vpdMain(int argc, wchar_t** argv) {
    long result = checkPrerequisites();
    if (result != 0) {
        return usage(static_cast<int>(result));
    }

    CommandLine commandLine(argc, argv);
    if (commandLine.parse() != 0) {
        return usage(Result::CommandLineRefused);
    }

    CommandLineValidator validator(commandLine);
    declareAcceptedOptions(validator);
    if (!validator.isValid()) {
        return usage(Result::CommandLineRefused);
    }

    if (commandLine.getOption(L"-h") == 0) {
        return usage(0);
    }

    const long tracing = initializeTracing(commandLine);
    std::atexit(cleanup);
    if (tracing != 0) {
        return static_cast<int>(tracing);
    }
    // Registered after cleanup, so that it runs first, while tracing is still up.
    on_exit(onExitBeforeFinishing, nullptr);
    g_RunUnderWay = true;
    tracePriorityClamp();

    result = Configuration::Configuration::initialize(commandLine);
    if (result == 0) {
        result = checkLoadedLibraries();
    }
    if (result == 0) {
        result = startVpdManager();
    }
    Configuration::Configuration::cleanup();
    // The processor has unloaded the plug-ins; the manager that held them goes too.
    PluginManager::PluginManager::destroy();
    g_RunUnderWay = false;
    return static_cast<int>(result);
}

long startVpdManager() {
    Trace trace(Tracer::getInstance(Tracer::System), "startVpdManager()");
    Manager::Manager manager;

    TRACE_INFO(trace) << "initializing the manager";
    long result = manager.initialize();
    if (result != 0) {
        TRACE_ERROR(trace) << "unable to initialize the manager (result = " << result << ")";
    } else {
        TRACE_INFO(trace) << "starting the processing";
        result = manager.process();
        if (result == 0 || result == Processor::DataProviderFailed) {
            TRACE_INFO(trace) << "processing completed";
        } else {
            TRACE_ERROR(trace) << "unable to process the catalog (result = " << result << ")";
            ErrorManager::addFunction("startVpdManager()");
            TRACE_ERROR(trace) << Trace::dumpError;
        }
        TRACE_INFO(trace) << "cleaning up the manager";
        manager.cleanup();
    }

    TRACE_INFO(trace) << "startVpdManager finishing with RC = " << result;
    if (result != 0) {
        ErrorManager::addFunction("startVpdManager()");
    }
    return result;
}

int usage(int result) {
    std::printf("\n");
    std::printf("Usage:\n");
    std::printf("\n");
    std::printf("ravlon [-c <config_file>] [-o <output_file>] [-m|-p] \n");
    std::printf("\n");
    std::printf("    -c      [optional] Specifies the configuration file name.\n");
    std::printf("    -o      [optional] Specifies the output file name (default stdout).\n");
    std::printf("    -m      [optional] Generates the MIF output for registry scan.\n");
    std::printf(
        "    -p      [optional] Generates the program information file output for registry "
        "scan.\n");
    std::printf("\n");
    std::printf("\n");
    return result;
}

long getCliErrorCode(long result) {
    return Result::exitStatusOf(result);
}

long initialize() {
    std::setlocale(LC_ALL, "");
    return 0;
}

void cleanup() {
    Tracer::cleanup();
}

long checkPrerequisites() {
    return 0;
}

int runMain(int argc, char** argv) {
    tuneHeap();
    Process::ignoreWriteSignals();
    Process::occupyClosedStandardDescriptors();
    long result = Result::InitializeFailed;
    if (initialize() == 0) {
        result = runGuarded(argc, argv);
    }
    return static_cast<int>(getCliErrorCode(result));
}
