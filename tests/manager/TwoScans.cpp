// A program that runs two scans with one manager, as a program using the system as a library
// may; it prints each process() result on its own line. Run from an application directory
// (tests copy it there in place of ravlon) with ravlon's command line words.
#include "Common/Configuration/Configuration.h"
#include "Manager/Manager.h"
#include "PluginManager/PluginManager.h"
#include "main/CommandLine.h"

#include <qor/QorCfg.h>
#include <qor/String.h>
#include <qor/Trace.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QorCfg::initialize(argv[0]);
    Tracer::initialize(Tracer::StandardError, nullptr);
    Tracer::getInstance(Tracer::System)->setLevel(Tracer::Information);
    std::vector<std::wstring> words;
    for (int i = 0; i < argc; ++i) {
        words.push_back(String::fromPath(argv[i]).wstr());
    }
    std::vector<wchar_t*> pointers;
    for (std::wstring& word : words) {
        pointers.push_back(&word[0]);
    }
    pointers.push_back(nullptr);
    CommandLine commandLine(argc, pointers.data());
    long result = Configuration::Configuration::initialize(commandLine);
    if (result == 0) {
        Manager::Manager manager;
        result = manager.initialize();
        for (int scan = 0; result == 0 && scan < 2; ++scan) {
            std::printf("%ld\n", manager.process());
        }
        manager.cleanup();
    }
    Configuration::Configuration::cleanup();
    PluginManager::PluginManager::destroy();
    Tracer::cleanup();
    QorCfg::cleanup();
    return result == 0 ? 0 : 1;
}
