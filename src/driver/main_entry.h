// The program: parses the command line and runs one of the courses (version, help, one-shot,
// piped, interactive). Returns the exit status.
#pragma once

namespace velkor {

int velkor_main(int argc, char** argv);

}  // namespace velkor
