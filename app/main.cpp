#include "app/ProgramEntry.h"

int main(int argc, char** argv) { return qk::ProgramMain(argc, argv); }
