/*
 * TPEReader opens an executable from a named file, a ready image handle or the caller's bytes,
 * reads its headers, and then runs the load pipeline one stage at a time, keeping each stage's
 * results in its own fields. Control goes from SetFileName or Load to LoadImage, then
 * EnsureStages, then RunPipelineStage. Each stage is wrapped in RunStage, so a thrown read error
 * becomes a diagnostic of the stage in FRunning and does not end the load. FLoaded records the
 * stages that ran, so a later Ensure runs only what is missing. The section, directory and
 * resource queries at the end are answered from the typed image and the resource list.
 */
#include "reader/PEReader.h"

#include "reader/Strings.h"
#include "reader/Symbols.h"
#include "core/Text.h"
#include "runtime/Directories.h"
#include "runtime/NativeStages.h"
#include "resources/VersionInfo.h"

namespace modulart {

// Splits at the first "=", and a row without one is all name: "Size=10" gives "Size", "Size" gives
// "Size".
std::string RowName(std::string_view row)
{
    size_t eq = row.find('=');
    return std::string(eq == std::string_view::npos ? row : row.substr(0, eq));
}

// Also splits at the first "=", so "a=b=c" gives "b=c"; a row without "=" has an empty value.
std::string RowValue(std::string_view row)
{
    size_t eq = row.find('=');
    return eq == std::string_view::npos ? std::string() : std::string(row.substr(eq + 1));
}

TPEReader::TPEReader() = default;

// Closing here clears the results and lets go of the mapping before the members are destroyed.
TPEReader::~TPEReader() { Close(); }

void TPEReader::ReleaseFile()
{
    // Must come before the handle is reset: once the mapping goes, string texts that still point
    // into it would dangle.
    FStrings.OwnText(); // its texts are views into the image
    FVI.reset();
    FHandle.reset();
    FImage = TByteView();
    FImg.ReleaseBytes();
}

// Resets FLoaded to none and the shared name budget to zero, so the next file reruns every stage
// and starts counting names afresh.
void TPEReader::ClearResults()
{
    FDOS.clear();
    FHDR.clear();
    FOPT.clear();
    FImg = TExeImage();
    FStrings.Clear();
    FUniStrings.Clear();
    FDiagnostics.clear();
    for (auto& d : FStageDiagnostics) d.clear();
    FLoaded = TStageSet::None();
    FNameBytes = 0;
    FCLR.clear();
    FCLRMD.clear();
    FMDS.clear();
    FMDT.clear();
    FLC.clear();
    FTLS.clear();
    FClrHeader = {};
    FMetadataRoot = {};
    FLoadConfig = {};
    FTlsDirectory = {};
    FDT.clear();
    FXD.clear();
    ClearNativeResults();
    FET.clear();
    FIT.clear();
    FImpRefs.clear();
    FExpRecords.clear();
    FImpRecords.clear();
    FBoundImports.clear();
    FRelocs.Clear();
    FRich = TRichHeader();
    FRD.clear();
    FResIndex.Clear();
    FIPI = false;
    FNeT = {};
    FLeT = {};
}

void TPEReader::Close()
{
    ClearResults(); // first: the strings need no copy then
    ReleaseFile();
    FFilename.clear();
    FOpenError.clear();
    FValid = false;
}

void TPEReader::SetFileName(const std::string& fileName)
{
    // Closing first means a failed map still leaves no trace of the previous file's results or
    // mapping.
    Close();
    FFilename = fileName;
    // Every byte is read when the string scans run or a caller works over the
    // whole file beside the load (the checksums).
    FHandle = TImageData::Map(fileName, FOpenError, FLoadStages.Has(TStage::Strings) || FOnMapped != nullptr);
    // When mapping fails, FOpenError holds the reason, no handle is kept and Valid() stays false.
    if (!FHandle) return;
    FImage = FHandle->Bytes();
    // The callback sees the bytes before the pipeline starts, so whole-file work can run beside
    // the load.
    if (FOnMapped) FOnMapped(FImage.Bytes(0, FImage.Size()));
    LoadImage();
}

void TPEReader::Load(TImageHandle image, const std::string& fileName)
{
    Close();
    FFilename = fileName;
    // A null or empty image returns here with no handle and Valid() false; only the file name is
    // kept.
    if (!image || image->Bytes().Size() == 0) return;
    FHandle = std::move(image);
    FImage = FHandle->Bytes();
    LoadImage();
}

const TMappedFile& TPEReader::File() const
{
    // The static empty mapping gives callers a valid reference when no file is open.
    static const TMappedFile kNone;
    return FHandle ? FHandle->File() : kNone;
}

void TPEReader::LoadFromMemory(std::span<const uint8_t> bytes, const std::string& fileName)
{
    // Empty bytes become a null handle, which Load treats as no executable.
    Load(bytes.empty() ? nullptr : TImageData::FromBytes(bytes), fileName);
}

// An EReadError keeps the offset of the failing read, and any other std::exception is recorded
// without one. Both go to the slot of FRunning, so faults stay grouped by stage; exceptions of
// other types are not caught here.
void TPEReader::RunStage(const char* name, const std::function<void()>& stage)
{
    try {
        stage();
    } catch (const EReadError& e) {
        FStageDiagnostics[static_cast<unsigned>(FRunning)].push_back({name, e.Offset(), e.what()});
    } catch (const std::exception& e) {
        FStageDiagnostics[static_cast<unsigned>(FRunning)].push_back({name, std::nullopt, e.what()});
    }
}

void TPEReader::LoadImage()
{
    // Per-file state starts afresh.
    FVI.reset();
    FImg = TExeImage();
    // The size is set before any header check, so it holds even for a file that turns out not to
    // be an executable.
    FSize = static_cast<int64_t>(FImage.Size());

    // The header stage: a header cut short ends the open, with the rows read
    // so far kept.
    FImg = FHandle->Image();
    // Without a DOS header the open ends quietly: no rows, no stages, and Valid() false.
    if (!FImg.HasDosHeader()) return;
    FVI = std::make_unique<TVersionInformation>(FImg, FRD);
    FDOS = FImg.DosRows();
    FHDR = FImg.FileHeaderRows();
    FOPT = FImg.OptionalHeaderRows();
    // The rows are stored before the throw so a caller can still show them; FValid stays false,
    // and Ensure then runs nothing.
    if (FImg.HeaderError()) throw *FImg.HeaderError();

    // The lock is not taken here because the open holds the reader alone.
    EnsureStages(FLoadStages);
    FValid = true;
}

void TPEReader::Ensure(TStageSet stages)
{
    // Serialises concurrent callers so that each stage runs once and finished results are never
    // rewritten.
    const std::lock_guard<std::mutex> lock(FStageLock);
    if (FValid) EnsureStages(stages);
}

void TPEReader::EnsureStages(TStageSet stages)
{
    // Adds the stages the request builds on and removes those already run, so repeating a request
    // returns at once.
    const TStageSet missing = WithPrerequisites(stages) - FLoaded;
    if (missing.Empty()) return;
    // Walks the stage enumeration in order, so stages run in pipeline order whatever order they
    // were asked for in.
    for (unsigned i = 0; i < kStageCount; ++i) {
        const TStage stage = static_cast<TStage>(i);
        if (!missing.Has(stage)) continue;
        FRunning = stage;
        RunPipelineStage(stage);
        // A stage counts as loaded even when it did not apply or RunStage caught a fault, so it is
        // not retried on the same file.
        FLoaded |= stage;
    }
    // Rebuilt from the per-stage slots, so the list is in pipeline order even when later Ensure
    // calls fill earlier slots.
    FDiagnostics.clear();
    for (const auto& d : FStageDiagnostics) FDiagnostics.insert(FDiagnostics.end(), d.begin(), d.end());
}

void TPEReader::RunPipelineStage(TStage stage)
{
    const bool pe = FImg.HasPEHeaders();
    switch (stage) {
    case TStage::NeTables:
        // Each 16-bit kind runs only when the signature matches it; other files leave its tables
        // empty.
        if (FImg.Signature() == 0x454E) ReadNeStages();
        break;
    case TStage::LeTables:
        if (FImg.Signature() == 0x454C || FImg.Signature() == 0x584C) ReadLeStages();
        break;
    case TStage::VersionInfo:
        // Read once the resource directory can be walked; its own faults
        // stay inside it.
        RunStage("VersionInfo", [&] { FVI->SetFileName(FFilename.empty() ? std::string("<memory>") : FFilename); });
        break;
    case TStage::Strings:
        if (StringStageRuns()) {
            TStringsResult strings;
            RunStage("ReadStrings", [&] { ReadStrings(FImg, strings); });
            // The results are moved out after RunStage, so whatever a faulting scan had found is
            // still kept.
            FStrings = std::move(strings.Ansi);
            FUniStrings = std::move(strings.Unicode);
        }
        break;
    case TStage::Clr:
        if (pe) {
            TClrResult clr;
            RunStage("ReadCLR", [&] { ReadCLR(FImg, clr); });
            // The rows are made even after a fault, from whatever part of the header was read.
            FCLR = MakeRows(clr.Header);
            FCLRMD = MakeRows(clr.MetadataRoot);
            FClrHeader = clr.Header;
            FMetadataRoot = std::move(clr.MetadataRoot);
            FMDS = std::move(clr.Streams);
            FMDT = std::move(clr.Tables);
        }
        break;
    case TStage::Exports:
        if (pe) {
            // Its names count against the budget the import stage goes on spending.
            TExportsResult exports;
            RunStage("ReadExports", [&] { ReadExports(FImg, exports, FNameBytes); });
            FET = std::move(exports.Items);
            FExpRecords = std::move(exports.Records);
        }
        break;
    case TStage::Imports:
        if (pe) {
            TImportsResult imports;
            // The bitness only picks the name recorded with a diagnostic; the same function runs
            // in both cases.
            RunStage(FImg.Is64() ? "ReadImports64" : "ReadImports32", [&] { ReadImports(FImg, imports, FNameBytes); });
            FIT = std::move(imports.Modules);
            FImpRefs = std::move(imports.Refs);
            FImpRecords = std::move(imports.Records);
        }
        break;
    case TStage::BoundImports:
        if (pe) {
            TBoundImportsResult bound;
            RunStage("ReadBoundImports", [&] { ReadBoundImports(FImg, bound); });
            FBoundImports = std::move(bound.Records);
        }
        break;
    case TStage::Resources:
        if (pe) {
            TResourcesResult resources;
            RunStage("ReadResources", [&] { ReadResources(FImg, resources); });
            FRD = std::move(resources.Items);
            FResIndex = std::move(resources.Index);
            FIPI = resources.HasPackageInfo;
        }
        break;
    case TStage::Forms:
        if (pe) {
            TFormsResult forms;
            // Takes its names from FRD, so it relies on the resource stage having filled the list
            // earlier in the pipeline.
            RunStage("ReadForms", [&] { ReadForms(FImg, FRD, forms); });
            FDFM = std::move(forms.Names);
        }
        break;
    case TStage::Debug:
        if (pe) {
            TDebugResult debug;
            RunStage("ReadDebug", [&] { ReadDebug(FImg, debug); });
            FDT = std::move(debug.Items);
        }
        break;
    case TStage::Exceptions:
        if (pe) {
            TExceptionsResult exceptions;
            RunStage(FImg.Is64() ? "ReadExceptions64" : "ReadExceptions32", [&] { ReadExceptions(FImg, exceptions); });
            FXD = std::move(exceptions.Items);
        }
        break;
    case TStage::LoadConfig:
        if (pe) {
            TLoadConfigResult loadConfig;
            RunStage(FImg.Is64() ? "ReadLoadConfig64" : "ReadLoadConfig32", [&] { ReadLoadConfig(FImg, loadConfig); });
            FLC = MakeRows(loadConfig.Config);
            FLoadConfig = loadConfig.Config;
        }
        break;
    case TStage::Tls:
        if (pe) {
            TTlsResult tls;
            RunStage(FImg.Is64() ? "ReadTLS64" : "ReadTLS32", [&] { ReadTLS(FImg, tls); });
            FTLS = MakeRows(tls.Directory);
            FTlsDirectory = std::move(tls.Directory);
        }
        break;
    case TStage::Classes:
        // Classes are read only from 32-bit PE files; 64-bit ones leave FCL as it is.
        if (pe && !FImg.Is64()) {
            TClassesResult classes;
            RunStage("ReadClasses", [&] { ReadClasses(FImg, classes); });
            FCL = std::move(classes.Items);
        }
        break;
    case TStage::PackageInfo:
        if (pe) ReadPackageStage();
        break;
    case TStage::Relocations:
        if (pe)
            RunStage("ReadRelocations", [&] {
                // Index 5 of the PE data directory is the base relocation table.
                const TImageDataDirectory dir = GetDataDirectory(5);
                // A directory with a zero address or zero size is simply absent: nothing is read
                // and no diagnostic is recorded.
                if (dir.VirtualAddress != 0 && dir.Size != 0)
                    ReadRelocationBlocks(FImage, DirectoryPointer(5), dir.Size, FRelocs);
            });
        break;
    case TStage::RichHeader:
        if (pe) RunStage("ReadRichHeader", [&] { FRich = ReadRichHeader(FImage, *FImg.NTHeaders()); });
        break;
    }
}

void TPEReader::ReadResourceListStage(const char* name, const std::function<void()>& read)
{
    // The local struct's destructor builds the index on a normal return and also while an
    // exception unwinds into RunStage's catch, so a list cut short is still indexed.
    RunStage(name, [&] {
        // The list is indexed from what was read even when the table ends early.
        struct TIndex {
            TPEReader& R;
            ~TIndex() { R.FResIndex.Build(R.FRD); }
        } index{*this};
        read();
    });
}

void TPEReader::ReadNeStages()
{
    // Each NE table has its own guard, so a fault in the segments still lets the names, entries,
    // modules and resources be read.
    RunStage("ReadNESegments", [&] { ReadNeSegments(FImg, FNeT); });
    RunStage("ReadNENames", [&] { ReadNeNames(FImg, FNeT); });
    RunStage("ReadNEEntries", [&] { ReadNeEntries(FImg, FNeT); });
    RunStage("ReadNEModules", [&] { ReadNeModules(FImg, FNeT); });
    ReadResourceListStage("ReadNEResources", [&] { ReadNeResources(FImg, FNeT, FRD); });
}

void TPEReader::ReadLeStages()
{
    RunStage("ReadLEObjects", [&] { ReadLeObjects(FImg, FLeT); });
    RunStage("ReadLENames", [&] { ReadLeNames(FImg, FLeT); });
    RunStage("ReadLEEntries", [&] { ReadLeEntries(FImg, FLeT); });
    RunStage("ReadLEImports", [&] { ReadLeImports(FImg, FLeT); });
    ReadResourceListStage("ReadLEResources", [&] { ReadLeResources(FImg, FRD); });
}

// --- sections and data directories (answered by the image)

TSectionItem TPEReader::GetSecItem(uint32_t index) const
{
    // at() throws std::out_of_range for an index past the section table.
    const TImageSectionHeader& h = FImg.Sections().at(index);
    return {SectionName(h), h};
}

TImageDataDirectory TPEReader::GetDataDirectory(unsigned index) const { return FImg.DataDirectory(index); }

TDirectoryItem TPEReader::GetDirItem(uint32_t index) const
{
    TDirectoryItem item;
    item.Data = GetDataDirectory(index);
    item.Name = GetDirectoryName(index);
    const uint64_t rva = item.Data.VirtualAddress;
    for (const auto& s : FImg.Sections()) {
        // Falls back to VirtualSize when there is no raw data. For example, a section at 0x1000
        // with 0x200 raw bytes holds RVA 0x1100 but not 0x1200.
        const uint64_t size = s.SizeOfRawData != 0 ? s.SizeOfRawData : s.VirtualSize;
        // The sum is taken in 64 bits so it cannot wrap, and the first section that holds the RVA
        // wins.
        if (s.VirtualAddress <= rva && rva < static_cast<uint64_t>(s.VirtualAddress) + size) {
            item.Section = SectionName(s);
            break;
        }
    }
    return item;
}

bool TPEReader::SectionExists(std::string_view name, uint64_t* header) const
{
    const int index = FImg.FindSection(name);
    // The header offset is written only on success, and a null pointer skips it.
    if (index >= 0 && header) *header = FImg.SectionOffsets()[static_cast<size_t>(index)];
    return index >= 0;
}

// --- resources (answered by the list and its index)

TResourceItem TPEReader::GetResItemByName(std::string_view name) const
{
    // A linear scan returning the first match, so with duplicate names the earliest in walk order
    // is the one returned.
    for (const auto& item : FRD)
        if (SameText(item.Name, name)) return item;
    throw EPEException(Format("Cannot retrieve resource by name \"%s\"", std::string(name).c_str()));
}

int64_t TPEReader::FindResource(int32_t typ, std::string_view name) const { return FResIndex.Find(typ, name); }

TByteView TPEReader::ResourceBytes(const TResourceItem& item) const { return modulart::ResourceBytes(FImage, item); }

const TImageSectionHeader* TPEReader::SectionOfRVA(uint64_t address) const { return FImg.SectionOfRVA(address); }

uint64_t TPEReader::RVAToOffset(uint64_t address) const { return FImg.RVAToOffset(address); }

uint64_t TPEReader::RVAToPointer(uint64_t address, bool convert) const
{
    // With convert false the address is taken as a file offset already and returned unchanged.
    return convert ? RVAToOffset(address) : address;
}

} // namespace modulart
