// The PACKAGEINFO and DESCRIPTION resources of the native compiler family's
// modules: required packages, contained units, the flags word and its lines.
#pragma once

#include "core/ByteView.h"
#include "runtime/NativeItems.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modulart {

// Package flags word.
constexpr uint32_t kPkgNeverBuild = 0x00000001;
constexpr uint32_t kPkgDesignOnly = 0x00000002;
constexpr uint32_t kPkgRunOnly = 0x00000004;
constexpr uint32_t kPkgIgnoreDupUnits = 0x00000008;
constexpr uint32_t kPkgModuleTypeMask = 0xC0000000;
constexpr uint32_t kPkgProducerMask = 0x0C000000;
constexpr uint32_t kPkgPackageFileName = 0x40000000; // a compiled-package file name follows the units

// Called once per name: required packages (pnkRequiredPackage), contained
// units with their unit flags (pnkContainedUnit), the compiled-package file
// name (pnkPackageFile).
using TPackageNameProc = std::function<void(const std::string& name, TPackageNameKind kind, uint8_t unitFlags)>;

// Parses the bytes of a PACKAGEINFO resource and returns its flags word.
// Counts or names that run past the end raise EReadError; a cut or missing
// package file name after the units is not a fault (executables end their
// resource with a single zero byte there).
int32_t ParsePackageInfo(const TByteView& data, const TPackageNameProc& proc);

// The text of a DESCRIPTION resource: UTF-16 up to the first zero unit.
std::string PackageDescriptionText(const TByteView& data);

// The lines of the flags page, in order: "Package description: " (only with a
// description), "Options: ", "Type: ", "Producer: " (none for producer bits
// 0x04000000).
std::vector<std::string> PackageFlagLines(int32_t flags, const std::string& description);

} // namespace modulart
