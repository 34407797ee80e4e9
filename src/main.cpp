#include "driver/main_entry.h"

int main(int argc, char** argv) { return velkor::velkor_main(argc, argv); }
