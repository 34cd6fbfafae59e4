/*
 * Decides where the layout INI file lives and gathers this process's inputs for that decision.
 * OwnLayoutPlace reads the program path, the environment and the program's own version record.
 * LayoutFileName builds the path and asks IsRemovableDrive whether the program sits on removable
 * media. That check is answered from the mount path and from the block-device tree under SysRoot.
 */
#include "layout/LayoutPlace.h"

#include "core/OwnIdentity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace modulart {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

} // namespace

TLayoutPlaceInput OwnLayoutPlace()
{
    TLayoutPlaceInput in;
    std::error_code ec;
    // On failure the path is left empty, which LayoutFileName treats as not on a removable drive.
    in.ProgramPath = fs::read_symlink("/proc/self/exe", ec).string();
    in.ConfigHome = Env("XDG_CONFIG_HOME");
    in.Home = Env("HOME");
    if (in.Home.empty())
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) in.Home = pw->pw_dir;
    const TVersionInfo& own = OwnVersionInfo();
    in.CompanyName = own.CompanyName;
    in.ProductName = own.ProductName;
    return in;
}

bool IsRemovableDrive(const std::string& path, const std::string& sysRoot)
{
    std::error_code ec;
    const std::string real = fs::weakly_canonical(path, ec).string();
    if (StartsWith(real, "/media/") || StartsWith(real, "/run/media/")) return true;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    const fs::path link = fs::path(sysRoot) / "dev" / "block" /
                          (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    fs::path dev = fs::canonical(link, ec);
    if (ec) return false;
    // A partition's flags are those of its disk, the folder above it.
    if (fs::exists(dev / "partition", ec)) dev = dev.parent_path();
    const std::string disk = dev.filename().string();
    if (StartsWith(disk, "sr") || FirstLine(dev / "device" / "type") == "5") return false; // CD-ROM
    if (FirstLine(dev / "removable") == "1") return true;
    // A fixed disk on the USB bus (a USB hard disk or a stick that says it is fixed).
    const fs::path root = fs::canonical(sysRoot, ec);
    // Only the part of the path below sysRoot is scanned for a "usb" component, so sysRoot's own
    // path cannot cause a match.
    const fs::path below = ec ? dev : dev.lexically_relative(root);
    for (const fs::path& part : below)
        if (StartsWith(part.string(), "usb")) return true;
    return false;
}

std::string LayoutFileName(const TLayoutPlaceInput& in)
{
    const fs::path program(in.ProgramPath);
    fs::path name = program.filename();
    name.replace_extension(".ini");
    fs::path folder;
    if (!in.ProgramPath.empty() && IsRemovableDrive(in.ProgramPath, in.SysRoot)) {
        folder = program.parent_path();
    } else {
        // A relative $XDG_CONFIG_HOME falls back to ~/.config. For example, program "/opt/x/tool",
        // home "/home/u", company "C" and product "P" give "/home/u/.config/C/P/tool.ini".
        folder = !in.ConfigHome.empty() && in.ConfigHome.front() == '/' ? fs::path(in.ConfigHome)
                                                                         : fs::path(in.Home) / ".config";
        folder = folder / in.CompanyName / in.ProductName;
    }
    return (folder / name).string();
}

} // namespace modulart
