/*
 * Hands the command line to imageMain and returns its exit code.
 */
#include "ImageMain.h"

int main(int argc, char** argv) {
    return Image::imageMain(argc, argv);
}
