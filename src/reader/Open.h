// The one open routine of every front end (command line, window, tests): maps
// the file, runs the load pipeline and says in the program's words what failed.
#pragma once

#include "reader/PEReader.h"

#include <string>

namespace modulart {

// The message for a file that maps but is no executable the reader can show.
inline constexpr const char* kNotExecutableMessage = "File is not valid Portable Executable";

struct TOpenResult {
    // Empty when the reader holds a valid file; otherwise what failed: the
    // file could not be opened or mapped (with the system's text of the
    // error), it is no executable, or the header stage's own message.
    std::string Error;
    bool Ok() const { return Error.empty(); }
    explicit operator bool() const { return Ok(); }
};

// Opens fileName in reader (closing what it held) and reports the outcome.
TOpenResult OpenExecutable(TPEReader& reader, const std::string& fileName);

} // namespace modulart
