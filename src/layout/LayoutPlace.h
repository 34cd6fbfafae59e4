// Where the layout file lives: $XDG_CONFIG_HOME (default ~/.config) +
// "<CompanyName>/<ProductName>/" + the program file's name with ".ini" in
// place of its extension; beside the program file when the program runs
// from a removable drive.
#pragma once

#include <string>

namespace modulart {

struct TLayoutPlaceInput {
    std::string ProgramPath; // the program file, absolute
    std::string ConfigHome;  // $XDG_CONFIG_HOME; used only when absolute
    std::string Home;        // $HOME
    std::string SysRoot = "/sys";
    std::string CompanyName, ProductName;
};

// The input for this process: /proc/self/exe, the environment, the program's
// own identity record.
TLayoutPlaceInput OwnLayoutPlace();

// The full path of the layout file.
std::string LayoutFileName(const TLayoutPlaceInput& input);

// True when the file lies on a removable drive: below /media or /run/media,
// or on a block device whose disk reports the removable flag or hangs on the
// USB bus (read under `sysRoot`: dev/block/MAJOR:MINOR). A CD-ROM never counts.
bool IsRemovableDrive(const std::string& path, const std::string& sysRoot);

} // namespace modulart
