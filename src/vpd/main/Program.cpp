/*
 * Passes the process arguments to runMain and returns its exit status.
 */
#include "main/VpdMain.h"

int main(int argc, char** argv) {
    return runMain(argc, argv);
}
