#include "Manager/Manager.h"

#include "Common/Execution.h"
#include "Common/Table.h"
#include "OutputWriter/OutputWriter.h"
#include "Processor/Processor.h"

#include <qor/ErrorManager.h>
#include <qor/Trace.h>

#include <cassert>

namespace Manager {

namespace {
const char ProcessScope[] = "Manager::process()";
const char InterruptScope[] = "Manager::interrupt()";

// A call before initialize: its record, and the failure starts in the caller.
long notInitialized(const Trace& trace, ErrorScope& errors) {
    TRACE_ERROR(trace) << "The manager has not been inited";
    return QOR_FAIL(errors, NotInitialized);
}
}  // namespace

Manager::Manager() : m_isInitialized(false) {}

Manager::~Manager() {
    Trace trace(Tracer::getInstance(Tracer::System), "Manager::~Manager()");
    cleanup();
}

long Manager::initialize() {
    // The parameter in the name is part of the trace interface, kept as it is.
    Trace trace(Tracer::getInstance(Tracer::System), "Manager::initialize(String)");
    if (!m_isInitialized) {
        TRACE_INFO(trace) << "Initialization completed";
        m_isInitialized = true;
    }
    return 0;
}

long Manager::cleanup() {
    Trace trace(Tracer::getInstance(Tracer::System), "Manager::cleanup()");
    if (m_isInitialized) {
        TRACE_INFO(trace) << "Cleaning-up resources";
        m_isInitialized = false;
    }
    return 0;
}

long Manager::process() {
    Trace trace(Tracer::getInstance(Tracer::System), ProcessScope);
    ErrorScope errors(trace);
    if (!m_isInitialized) {
        return notInitialized(trace, errors);
    }

    TRACE_INFO(trace) << "Initializing the processor";
    long result = Processor::Processor::initialize();
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to initialize the processor";
        return errors.pass(result);
    }
    TRACE_INFO(trace) << "Initializing the output writer";
    result = OutputWriter::OutputWriter::initialize();
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to initialize the output writer";
        // A writer that could not open its output stays made; the next process() would take
        // it for a ready one.
        OutputWriter::OutputWriter::cleanup();
        // The processor traces its own unload failures; the run's result stays this one.
        static_cast<void>(Processor::Processor::cleanup());
        return errors.pass(result);
    }

    Data::Table::TableGroup group;
    Processor::Processor* processor = Processor::Processor::getInstance();
    OutputWriter::OutputWriter* outputWriter = OutputWriter::OutputWriter::getInstance();
    assert(processor != nullptr);
    assert(outputWriter != nullptr);

    TRACE_INFO(trace) << "Processing the table group";
    result = processor->getTableGroup(group);
    // A scan with a failed provider that must not fail is still complete: write it.
    if (result == 0 || result == Processor::DataProviderFailed) {
        TRACE_INFO(trace) << "Writing the table group";
        const long written = outputWriter->writeTableGroup(group);
        if (written != 0) {
            TRACE_ERROR(trace) << "Unable to write the table group";
            result = written;
        }
    } else {
        TRACE_ERROR(trace) << "Unable to process the table group";
    }

    // Their failures are traced where they happen; the scan's result stands.
    static_cast<void>(Processor::Processor::cleanup());
    OutputWriter::OutputWriter::cleanup();
    // The tables go last: freeing their many small values first would make the large buffers
    // freed by the cleanups sort all of them.
    for (Data::Table* table : group) {
        delete table;
    }
    return errors.pass(result);
}

long Manager::interrupt() {
    Trace trace(Tracer::getInstance(Tracer::System), InterruptScope);
    ErrorScope errors(trace);
    if (!m_isInitialized) {
        return notInitialized(trace, errors);
    }
    TRACE_INFO(trace) << "Interrupting the manager";
    Common::Execution::interrupt();
    TRACE_INFO(trace) << "Manager interrupted";
    return 0;
}

}  // namespace Manager
