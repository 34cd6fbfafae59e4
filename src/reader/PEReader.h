// TPEReader: opens an executable as a read-only image, recognises its kind
// and runs the load pipeline that fills the tables and item lists the window,
// the command-line tool and the report read. The stages themselves are
// functions over the image (TExeImage) that fill result structs, declared
// with their layer (reader/Symbols.h, reader/Strings.h, resources/Resources.h,
// resources/VersionInfo.h, runtime/Directories.h, runtime/NativeStages.h);
// the reader guards each one and keeps what it returns.
//
// Glossary of the reader's short names (kept: the front ends and the tests
// use them): FET export table, FIT import table, FRD resource directory (the
// flat resource list), FXD exception directory, FDT debug directory, FLC load
// configuration, FTLS thread local storage, FCLR/FCLRMD the CLI header and the
// metadata header, FMDS/FMDT metadata streams and tables, FIPI "is package
// information", FRP/FCU required packages and contained units, FDFM forms,
// FCL classes, FVI version information; DOS/HDR/OPT the DOS, file and optional
// header tables. "Optiona" in OptionaHeaderCount is the required spelling.
#pragma once

#include "core/ByteView.h"
#include "core/Errors.h"
#include "core/ExeImage.h"
#include "core/ImportExport.h"
#include "reader/LeImage.h"
#include "core/ImageHandle.h"
#include "core/MappedFile.h"
#include "reader/NeImage.h"
#include "reader/Relocations.h"
#include "reader/RichHeader.h"
#include "reader/Stages.h"
#include "core/SectionMap.h"
#include "core/StringList.h"
#include "reader/Strings.h"
#include "runtime/Clr.h"
#include "runtime/Debug.h"
#include "runtime/NativeItems.h"
#include "runtime/RuntimeTypes.h"
#include "resources/Resources.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TVersionInformation;

// Text before the first "=" of a row.
std::string RowName(std::string_view row);
// Text after the first "=" of a row.
std::string RowValue(std::string_view row);

// A fault a guarded stage met: the stage ended there and kept what it had.
struct TDiagnostic {
    std::string Stage;
    std::optional<uint64_t> Offset; // image offset of the failing read, when known
    std::string Message;
};

struct TSectionItem {
    std::string Name; // UTF-8
    TImageSectionHeader Data;
};

struct TDirectoryItem {
    std::string Name;
    std::string Section; // section holding the directory's start, empty if none
    TImageDataDirectory Data;
};

class TPEReader {
public:
    TPEReader();
    ~TPEReader();
    TPEReader(const TPEReader&) = delete;
    TPEReader& operator=(const TPEReader&) = delete;

    // Opening: closes any previous file, maps the named file read-only and
    // runs the load pipeline. A failure of the header stage is raised here
    // with Valid() False; a file that cannot be opened or mapped just leaves
    // Valid() False.
    const std::string& FileName() const { return FFilename; }
    void SetFileName(const std::string& fileName);
    // The same over bytes the caller owns and keeps alive while the reader
    // holds them (tests and the fuzzer).
    void LoadFromMemory(std::span<const uint8_t> bytes, const std::string& fileName = {});
    // The same over an image already made (a mapping or bytes another owner
    // keeps alive, held by the handle).
    void Load(TImageHandle image, const std::string& fileName = {});
    // The stages the next open runs, with what they build on (all of them by
    // default: the window and the full report want everything). The header
    // stage always runs.
    void SetLoadStages(TStageSet stages) { FLoadStages = stages; }
    TStageSet LoadStages() const { return FLoadStages; }
    // Whether the next load runs the string stage (on by default); a caller
    // that wants one kind of strings alone scans the image itself.
    void SetLoadStrings(bool load) { FLoadStages = load ? FLoadStages | TStage::Strings : FLoadStages - TStage::Strings; }
    // Runs the stages of `stages` and what they build on that have not run on
    // the open file yet, in pipeline order, once each. The only thing that
    // changes a loaded reader: calls from several threads are serialised, and
    // the results of stages already loaded do not change. Nothing runs on a
    // reader that holds no valid file.
    void Ensure(TStageSet stages);
    // Whether the stage has run on the open file (stages that do not apply to
    // the file's kind count as run once asked for).
    bool Loaded(TStage stage) const { return FLoaded.Has(stage); }
    // Called with the bytes of each file mapped by SetFileName, before the
    // load pipeline runs, so that work over the whole file (the checksums)
    // can start beside it. The bytes stay mapped until the next open or Close.
    void SetOnMapped(std::function<void(std::span<const uint8_t>)> onMapped) { FOnMapped = std::move(onMapped); }

    void Close();
    void ReleaseFile();

    bool Valid() const { return FValid; }
    bool Is64bit() const { return FImg.Is64(); }
    uint16_t Signature() const { return FImg.Signature(); }
    int64_t Size() const { return FSize; }
    // The mapping of the open file (empty for bytes from memory), and why
    // the last SetFileName could not map its file (empty when it could, and
    // for an empty file, which is simply no executable).
    const TMappedFile& File() const;
    const std::string& OpenError() const { return FOpenError; }
    // The open file's bytes and typed image, shared: what keeps views into the
    // bytes valid after the reader lets go of them (null when no file is open).
    const TImageHandle& Handle() const { return FHandle; }
    // The whole file image; empty when no file is open.
    const TByteView& Image() const { return FImage; }
    // The image with its typed headers and section table.
    const TExeImage& ExeImage() const { return FImg; }
    TVersionInformation* VersionInfo() const { return FVI.get(); }

    // Header locations (image offsets), set together from e_lfanew.
    std::optional<uint64_t> ImageNTHeaders() const { return FImg.NTHeaders(); }
    std::optional<uint64_t> OptionalHeader() const { return FImg.OptionalHeaderOffset(); }
    uint64_t HeadersSize() const { return FImg.HeadersSize(); }

    // Name/value tables.
    uint32_t DOSHeaderCount() const { return static_cast<uint32_t>(FDOS.size()); }
    std::string GetDOSName(uint32_t i) const { return RowName(FDOS[i]); }
    std::string GetDOSValue(uint32_t i) const { return RowValue(FDOS[i]); }
    uint32_t FileHeaderCount() const { return static_cast<uint32_t>(FHDR.size()); }
    std::string GetHeadName(uint32_t i) const { return RowName(FHDR[i]); }
    std::string GetHeadValue(uint32_t i) const { return RowValue(FHDR[i]); }
    // The required name, spelled as the window's design spells it.
    uint32_t OptionaHeaderCount() const { return static_cast<uint32_t>(FOPT.size()); }
    std::string GetOptName(uint32_t i) const { return RowName(FOPT[i]); }
    std::string GetOptValue(uint32_t i) const { return RowValue(FOPT[i]); }
    const TNameValueTable& DOSRows() const { return FDOS; }
    const TNameValueTable& FileHeaderRows() const { return FHDR; }
    const TNameValueTable& OptionalHeaderRows() const { return FOPT; }

    // Sections and data directories.
    uint32_t SectionCount() const { return static_cast<uint32_t>(FImg.Sections().size()); }
    TSectionItem GetSecItem(uint32_t index) const;
    uint32_t DirectoryCount() const { return 16; }
    TDirectoryItem GetDirItem(uint32_t index) const;
    // Finds a section by name (ASCII case ignored, at most 8 characters); on
    // success *header is the image offset of its header.
    bool SectionExists(std::string_view name, uint64_t* header = nullptr) const;

    // Address services used by every stage.
    TImageDataDirectory GetDataDirectory(unsigned index) const;
    uint64_t DirectoryPointer(unsigned index) const { return RVAToPointer(GetDataDirectory(index).VirtualAddress, true); }
    // Image offset of an RVA (Convert true) or of a file offset (Convert false).
    uint64_t RVAToPointer(uint64_t address, bool convert) const;
    uint64_t RVAToOffset(uint64_t address) const;
    // The section whose mapped range holds the RVA, if any.
    const TImageSectionHeader* SectionOfRVA(uint64_t address) const;

    // Strings.
    const TStringList& Strings() const { return FStrings; }
    const TStringList& UnicodeStrings() const { return FUniStrings; }
    // The strings of the string stage, ANSI or UTF-16, written to `out` one a
    // line as the scan finds them (no list kept): for a file loaded with
    // SetLoadStrings(false). Nothing for files the stage does not run on.
    void WriteStrings(bool unicode, std::FILE* out) const;

    // The faults of the stages that ran, in pipeline order whatever the order
    // they ran in.
    const std::vector<TDiagnostic>& Diagnostics() const { return FDiagnostics; }

    // --- exports, imports (accessors)
    uint32_t ExportCount() const { return static_cast<uint32_t>(FET.size()); }
    TExportItem GetExpItem(uint32_t index) const { return FET.at(index); }
    const TExportData& Exports() const { return FET; }
    uint32_t ImportCount() const { return static_cast<uint32_t>(FIT.size()); }
    TImportItem GetImpItem(uint32_t index) const { return FIT.at(index); }
    const TImportData& Imports() const { return FIT; }
    // The import directory's thunks in file order, repeats included (the import hash's input).
    const std::vector<TImportRef>& ImportRefs() const { return FImpRefs; }
    // The symbol records: what the export, import, delay-load and bound import
    // tables say, field by field (the lists above are the pages' view of them).
    const TExportRecords& ExportRecords() const { return FExpRecords; }
    const TImportModuleRecords& ImportRecords() const { return FImpRecords; }
    const TBoundImportRecords& BoundImports() const { return FBoundImports; }

    // --- base relocations, Rich header
    const TRelocations& Relocations() const { return FRelocs; }
    const TRichHeader& RichHeader() const { return FRich; }

    // --- resources (accessors)
    uint32_t ResourceCount() const { return static_cast<uint32_t>(FRD.size()); }
    TResourceItem GetResItem(uint32_t index) const { return FRD.at(index); }
    const TResourceData& ResourceItems() const { return FRD; }
    // The first resource whose Name equals name (ASCII case ignored, any type);
    // raises EPEException "Cannot retrieve resource by name \"%s\"" when none does.
    TResourceItem GetResItemByName(std::string_view name) const;
    // Index of the first resource of the type whose Name equals name (ASCII
    // case ignored); -1 when none. Constant time: the list's index answers it.
    int64_t FindResource(int32_t typ, std::string_view name) const;
    // The resource's bytes in the image, without copying; cut at the end of
    // the image, empty when they start beyond it.
    TByteView ResourceBytes(const TResourceItem& item) const;
    // The image, the resource list and its index together, for the routines
    // of the resource and runtime layers that look resources up.
    TImageResources ImageResources() const { return {FImg, FRD, FResIndex}; }
    // FIPI: whether the file holds a PACKAGEINFO resource.
    bool IsPackageInfo() const { return FIPI; }

    // --- CLR metadata, load configuration, TLS, debug, exceptions (accessors)
    uint32_t CLRHeaderCount() const { return static_cast<uint32_t>(FCLR.size()); }
    std::string GetCLRName(uint32_t i) const { return RowName(FCLR.at(i)); }
    std::string GetCLRValue(uint32_t i) const { return RowValue(FCLR.at(i)); }
    uint32_t MetadataHeaderCount() const { return static_cast<uint32_t>(FCLRMD.size()); }
    std::string GetCLRMDName(uint32_t i) const { return RowName(FCLRMD.at(i)); }
    std::string GetCLRMDValue(uint32_t i) const { return RowValue(FCLRMD.at(i)); }
    uint32_t MetadataStreamCount() const { return static_cast<uint32_t>(FMDS.size()); }
    TMetadataStream GetMDSItem(uint32_t i) const { return FMDS.at(i); }
    uint32_t MetadataTableCount() const { return static_cast<uint32_t>(FMDT.size()); }
    TMetadataTable GetMDTItem(uint32_t i) const { return FMDT.at(i); }
    uint32_t LoadConfigCount() const { return static_cast<uint32_t>(FLC.size()); }
    std::string GetLoadConfigName(uint32_t i) const { return RowName(FLC.at(i)); }
    std::string GetLoadConfigValue(uint32_t i) const { return RowValue(FLC.at(i)); }
    uint32_t TLSCount() const { return static_cast<uint32_t>(FTLS.size()); }
    std::string GetTLSName(uint32_t i) const { return RowName(FTLS.at(i)); }
    std::string GetTLSValue(uint32_t i) const { return RowValue(FTLS.at(i)); }
    uint32_t DebugCount() const { return static_cast<uint32_t>(FDT.size()); }
    TDebugItem GetDebugItem(uint32_t i) const { return FDT.at(i); }
    uint32_t ExceptionCount() const { return static_cast<uint32_t>(FXD.size()); }
    TExceptionItem GetExcItem(uint32_t i) const { return FXD.at(i); }
    const TNameValueTable& CLRHeaderRows() const { return FCLR; }
    const TNameValueTable& MetadataHeaderRows() const { return FCLRMD; }
    const TNameValueTable& LoadConfigRows() const { return FLC; }
    const TNameValueTable& TLSRows() const { return FTLS; }
    // The typed structures the rows above are made from (MakeRows).
    const TClrHeader& ClrHeader() const { return FClrHeader; }
    const TMetadataRoot& MetadataRoot() const { return FMetadataRoot; }
    const TLoadConfig& LoadConfig() const { return FLoadConfig; }
    const TTlsDirectory& TlsDirectory() const { return FTlsDirectory; }
    const std::vector<TMetadataStream>& MetadataStreams() const { return FMDS; }
    const std::vector<TMetadataTable>& MetadataTables() const { return FMDT; }
    const std::vector<TDebugItem>& Debugs() const { return FDT; }
    const std::vector<TExceptionItem>& Exceptions() const { return FXD; }

    // --- package information, forms, classes (accessors)
    uint32_t PackageCount() const { return static_cast<uint32_t>(FRP.size()); }
    const std::string& GetPkgItem(uint32_t Index) const { return FRP.at(Index); }
    const std::vector<std::string>& Packages() const { return FRP; }
    uint32_t UnitCount() const { return static_cast<uint32_t>(FCU.size()); }
    const std::string& GetUnitItem(uint32_t Index) const { return FCU.at(Index); }
    const std::vector<std::string>& Units() const { return FCU; }
    int32_t PackageFlags() const { return FFlags; }
    const std::string& PackageDescription() const { return FDesc; }
    uint32_t FormCount() const { return static_cast<uint32_t>(FDFM.size()); }
    const std::string& GetFormItem(uint32_t Index) const { return FDFM.at(Index); }
    const std::vector<std::string>& Forms() const { return FDFM; }
    // Renders the first RCDATA resource named like form Index into ADest;
    // leaves ADest as it was when there is none. Raises EFormError.
    void GetFormSource(uint32_t Index, std::vector<std::string>& ADest) const;
    uint32_t ClassCount() const { return static_cast<uint32_t>(FCL.size()); }
    const TClassItem& GetClassItem(uint32_t Index) const { return FCL.at(Index); }
    const std::vector<TClassItem>& Classes() const { return FCL; }
    // Parses the PACKAGEINFO resource into dest, keeping the names of one
    // kind, and sets PackageFlags. Raises EPEException when there is none.
    void ReadPackageInfo(std::vector<std::string>& dest, TPackageNameKind kind);
    // The text of the "DESCRIPTION" RCDATA resource; empty when there is none.
    std::string ReadPackageDescription() const;

    // --- 16-bit NE and linear (LE/LX) tables (accessors); empty for other files
    bool HasNeTables() const { return FImg.Signature() == 0x454E && !FNeT.Empty(); }
    const TNeTables& NeTables() const { return FNeT; }
    bool HasLeTables() const { return (FImg.Signature() == 0x454C || FImg.Signature() == 0x584C) && !FLeT.Empty(); }
    const TLeTables& LeTables() const { return FLeT; }

private:
    // The NE and LE/LX stages: each table in a guarded stage of its own.
    void ReadNeStages();
    void ReadLeStages();
    // Runs a stage that fills the resource list from a 16-bit table and indexes
    // what it read, also when the table ends early.
    void ReadResourceListStage(const char* name, const std::function<void()>& read);
    void LoadImage();
    // Ensure without the lock (the open holds the reader alone).
    void EnsureStages(TStageSet stages);
    void RunPipelineStage(TStage stage);
    // The string stage runs on files with PE headers only.
    bool StringStageRuns() const { return FImg.HasPEHeaders(); }
    // Runs one stage of the pipeline; a fault ends the stage, keeps what it
    // read so far in the result it fills and is recorded as a diagnostic.
    void RunStage(const char* name, const std::function<void()>& stage);
    void ClearResults();

    // The package-information parts, each guarded on its own: the required
    // packages and the contained units (PACKAGEINFO), the description.
    void ReadPackageStage();
    void ClearNativeResults();

    TImageHandle FHandle;
    std::string FOpenError;
    TByteView FImage;
    std::string FFilename;
    bool FValid = false;
    TStageSet FLoadStages = TStageSet::All();
    TStageSet FLoaded;          // the stages run on the open file
    TStage FRunning = TStage::NeTables; // the stage whose faults RunStage records
    std::array<std::vector<TDiagnostic>, kStageCount> FStageDiagnostics;
    uint64_t FNameBytes = 0;    // the bytes of names the export stage read, which the import stage goes on counting
    std::mutex FStageLock;
    std::function<void(std::span<const uint8_t>)> FOnMapped;
    int64_t FSize = -1;
    TExeImage FImg; // the typed headers and the section table of FImage
    std::unique_ptr<TVersionInformation> FVI;

    TNameValueTable FDOS, FHDR, FOPT; // DOS, file (or NE/LE) and optional header rows
    TStringList FStrings, FUniStrings;
    std::vector<TDiagnostic> FDiagnostics;

    // --- exports, imports (fields)
    TExportData FET; // export table: the exported functions in address-table order
    TImportData FIT; // import table: modules with their functions, delay-load ones after
    std::vector<TImportRef> FImpRefs; // the import directory's thunks in file order
    TExportRecords FExpRecords;          // one per export, in address-table order
    TImportModuleRecords FImpRecords;    // one per import and delay-load descriptor
    TBoundImportRecords FBoundImports;   // the bound import directory's modules

    // --- base relocations, Rich header (fields)
    TRelocations FRelocs;
    TRichHeader FRich;

    // --- resources (fields)
    TResourceData FRD; // resource directory as one flat list, in walk order
    bool FIPI = false; // the file holds a PACKAGEINFO resource
    TResourceIndex FResIndex; // the first resource of each type and name, built with FRD

    // --- CLR metadata, load configuration, TLS, debug, exceptions (fields)
    TNameValueTable FCLR, FCLRMD, FLC, FTLS; // CLI header, metadata header, load configuration, TLS rows
    TClrHeader FClrHeader;       // the typed structures those rows are made from
    TMetadataRoot FMetadataRoot;
    TLoadConfig FLoadConfig;
    TTlsDirectory FTlsDirectory;
    std::vector<TMetadataStream> FMDS; // metadata streams
    std::vector<TMetadataTable> FMDT; // metadata tables with their row counts
    std::vector<TDebugItem> FDT; // debug directory entries
    std::vector<TExceptionItem> FXD; // exception directory entries

    // --- package information, forms, classes (fields)
    std::vector<std::string> FRP;  // required packages
    std::vector<std::string> FCU;  // contained units
    int32_t FFlags = 0;            // PACKAGEINFO flags word
    std::string FDesc;             // DESCRIPTION text
    std::vector<std::string> FDFM; // form resource names
    std::vector<TClassItem> FCL;   // class tables in address order

    // --- NE and LE/LX tables (fields)
    TNeTables FNeT;
    TLeTables FLeT;
};

} // namespace modulart
