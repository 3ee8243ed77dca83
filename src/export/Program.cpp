/*
 * Does the process-wide setup first; exportMain's result becomes the exit status.
 */
#include "ExportMain.h"

#include <qor/Process.h>

int main(int argc, char** argv) {
    Process::ignoreWriteSignals();
    Process::occupyClosedStandardDescriptors();
    return Export::exportMain(argc, argv);
}
