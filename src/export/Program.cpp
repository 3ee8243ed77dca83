#include "ExportMain.h"

int main(int argc, char** argv) {
    return Export::exportMain(argc, argv);
}
