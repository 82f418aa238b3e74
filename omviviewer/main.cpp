#include "omviviewer/rozidar.h"

int main(int argc, char** argv) { return rozidarMain(argc, argv); }
