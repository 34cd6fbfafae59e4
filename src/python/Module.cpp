// The Python module `modulart`: executables opened by the reader as Python
// objects.
//
// An Image owns one reader. It opens with the headers only (or the stages the
// caller names) and each property loads the stages it needs on first use,
// with the interpreter lock released. Every call into the reader holds the
// image's own lock, taken with the interpreter lock released, so Python
// threads may share an image and load different images in parallel.
//
// Byte views: data() returns a read-only memoryview over the mapped bytes,
// without a copy. Its exporter holds the image's bytes handle, so the
// mapping stays until the last view is released, even after close() or the
// end of the Image; after close() data() itself raises ValueError.
// Python's headers first: Qt's keyword macros (slots) would break them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/Errors.h"
#include "core/HeaderTypes.h"
#include "core/ImportKind.h"
#include "core/Text.h"
#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"
#include "match/Detections.h"
#include "reader/FileParts.h"
#include "reader/Open.h"
#include "reader/OrdinalNames.h"
#include "reader/PEReader.h"
#include "reader/Stages.h"
#include "report/Json.h"
#include "resources/ResourceScript.h"

#ifdef MODULART_HAVE_IMAGING
#include "imaging/ResImage.h"

#include <QCoreApplication>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace modulart::python {

namespace {

// ---- The open image and access to it.

// One open file: the reader and the lock every use of it holds.
struct TOpenImage {
    // Every call into Reader holds this mutex through a TAccess, so stage loading and reads on one
    // image never run on two threads at once, while different images have separate locks and
    // proceed in parallel.
    std::mutex Lock;
    TPEReader Reader;
};

// What an Image and the objects taken from it share: the open file until
// close() lets go of it. Read and changed with the interpreter lock held.
struct TImageCell {
    // Open is reset by close(). Sections, parts and resources hold the cell, not Open, so after
    // close() they find it null and raise ValueError; a TAccess already alive keeps its own copy
    // of the pointer and finishes.
    std::shared_ptr<TOpenImage> Open;
    // Path keeps the path or load() name after close(), so path and repr still work on a closed
    // image.
    std::string Path;
};
using TCell = std::shared_ptr<TImageCell>;

// The text of the ValueError that TAccess raises for a closed image; data(), properties and
// methods all reach it through TAccess.
constexpr const char* kClosedMessage = "the image is closed";

// The reader of an open image with the asked stages loaded, its lock held for
// the life of the object. The lock is taken, and the stages loaded, with the
// interpreter lock released, so a thread that waits never holds it.
class TAccess {
public:
    // The order matters: the closed check and the throw happen with the interpreter lock held,
    // because raising a Python error needs it; the shared_ptr is copied before the release so a
    // close() on another thread cannot free the reader mid-call; only then is the interpreter lock
    // dropped, so a thread that blocks on the image's mutex never holds it while another holder
    // waits for it.
    TAccess(const TImageCell& cell, TStageSet stages)
    {
        if (!cell.Open) throw py::value_error(kClosedMessage);
        FOpen = cell.Open;
        py::gil_scoped_release nogil;
        FLock = std::unique_lock<std::mutex>(FOpen->Lock);
        // An empty stage set only takes the lock; stages are loaded only for a reader that holds a
        // valid executable.
        if (!stages.Empty() && FOpen->Reader.Valid()) FOpen->Reader.Ensure(stages);
    }
    const TPEReader& operator*() const { return FOpen->Reader; }
    const TPEReader* operator->() const { return &FOpen->Reader; }

private:
    // This copy keeps the TOpenImage alive for the life of the access, even when close() resets
    // the cell meanwhile.
    std::shared_ptr<TOpenImage> FOpen;
    std::unique_lock<std::mutex> FLock; // released before FOpen goes
};

// A text of the file as a Python str; bytes that are not UTF-8 become U+FFFD.
py::str Text(std::string_view s)
{
    // A null result means Python has set an exception, which error_already_set carries up;
    // reinterpret_steal takes over the new reference without adding one.
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// A JSON value of the library's document as Python objects. The library's
// documents nest only a few levels; the bound keeps a broken one from
// exhausting the stack.
constexpr unsigned kMaxJsonDepth = 64;

// The root is called with depth 0 and each array or object adds one, so values at depths 0 to 64
// convert and a value at depth 65 raises ValueError.
py::object FromJson(const nlohmann::ordered_json& j, unsigned depth = 0)
{
    if (depth > kMaxJsonDepth) throw py::value_error("document nests too deeply");
    switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: return py::none();
    case nlohmann::ordered_json::value_t::boolean: return py::bool_(j.get<bool>());
    // Signed and unsigned integers take separate branches so a value above INT64_MAX keeps its
    // value in Python.
    case nlohmann::ordered_json::value_t::number_integer: return py::int_(j.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return py::int_(j.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return py::float_(j.get<double>());
    // Strings and keys go through Text, so bytes that are not UTF-8 become U+FFFD instead of
    // raising.
    case nlohmann::ordered_json::value_t::string: return Text(j.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array: {
        py::list l;
        for (const auto& v : j) l.append(FromJson(v, depth + 1));
        return l;
    }
    case nlohmann::ordered_json::value_t::object: {
        py::dict d;
        // ordered_json keeps the document's member order, and dict keeps insertion order, so the
        // dict lists members as the document does.
        for (const auto& [k, v] : j.items()) d[Text(k)] = FromJson(v, depth + 1);
        return d;
    }
    // Every other JSON type (binary, discarded) becomes None.
    default: return py::none();
    }
}

// Builds the union of the named stages; repeated names add nothing, "all" adds every stage, and an
// empty list gives the empty set. Every name is checked here, so an unknown one raises ValueError
// before any stage loads; for example ["imports", "bogus"] raises without loading imports.
TStageSet StagesByName(const std::vector<std::string>& names)
{
    TStageSet stages;
    for (const auto& n : names) {
        if (n == "all") {
            stages |= TStageSet::All();
            continue;
        }
        const std::optional<TStage> s = StageByName(n);
        if (!s) throw py::value_error("unknown stage \"" + n + "\"");
        stages |= *s;
    }
    return stages;
}

std::vector<std::string> StageNames()
{
    std::vector<std::string> names;
    // Names are listed by stage index from 0 to kStageCount - 1, so stage_names follows the order
    // of the stage enumeration.
    for (unsigned i = 0; i < kStageCount; ++i) names.emplace_back(StageName(static_cast<TStage>(i)));
    return names;
}

// One member of the library's JSON document, its stages loaded.
py::object JsonMember(const TImageCell& cell, const std::string& name)
{
    // Only the stages that this one member needs are loaded, not the whole document's; the
    // document is built with the interpreter lock released while the image lock stays held, and
    // converted to Python afterwards.
    const std::vector<std::string> names{name};
    const TAccess reader(cell, JsonStagesFor(names));
    nlohmann::ordered_json doc;
    {
        py::gil_scoped_release nogil;
        doc = ReaderToJson(*reader, names);
    }
    // A member the document leaves out gives None.
    return doc.contains(name) ? FromJson(doc[name]) : py::object(py::none());
}

// ---- Byte views.

// The exporter behind a memoryview of the image's bytes: it holds the bytes'
// handle, so the bytes stay mapped while a view of them lives.
struct TBytes {
    // Copies of TBytes hold this handle, so the memoryview's exporter keeps the mapping alive
    // after close().
    TImageHandle Handle;
    // Data stays null and Size 0 for an empty range; def_buffer then points the view at a static
    // byte.
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

// The bytes of a range of the file, cut to the file; empty when none of it lies there.
TBytes RangeBytes(const TImageCell& cell, const std::optional<TByteRange>& range)
{
    // The empty stage set only takes the lock and checks that the image is open, which is what
    // makes data() raise ValueError after close().
    const TAccess reader(cell, {});
    TBytes b{reader->Handle(), nullptr, 0};
    // Without a handle or a range the result is an empty view that still carries the handle.
    if (!b.Handle || !range) return b;
    const TByteView& all = b.Handle->Bytes();
    // A range starting at or past the end of the file yields an empty view.
    if (range->Offset >= all.Size()) return b;
    // The size is clipped to the file: for a 1000-byte file, offset 900 and size 500 give n =
    // min(500, 100) = 100; the range {0, UINT64_MAX} yields the whole file.
    const uint64_t n = std::min<uint64_t>(range->Size, all.Size() - range->Offset);
    const std::span<const uint8_t> s = all.Bytes(range->Offset, n);
    b.Data = s.data();
    b.Size = s.size();
    return b;
}

// py::cast moves the TBytes into a Python _Bytes object and the memoryview refers to that
// exporter, so the handle lives as long as the view.
py::memoryview View(TBytes bytes) { return py::memoryview(py::cast(std::move(bytes))); }

std::span<const uint8_t> Span(const TBytes& b) { return {b.Data, b.Size}; }

// The bytes are read with no image lock held; the handle in b keeps them mapped while the entropy
// is computed with the interpreter lock released.
double Entropy(const TBytes& b)
{
    py::gil_scoped_release nogil;
    return ShannonEntropy(Span(b));
}

// CalcHash takes the algorithm id (CALG_MD5, CALG_SHA_256) and LowerHex formats the digest as
// lower-case hex.
std::string Digest(const TBytes& b, uint32_t algorithm)
{
    py::gil_scoped_release nogil;
    return LowerHex(CalcHash(Span(b), algorithm));
}

// A part of the file (a section's raw data, the overlay): where it lies, its
// bytes, their entropy and digests.
struct TPart {
    // A part holds the cell rather than the reader, so it does not keep a closed image's reader
    // alive.
    TCell Cell;
    // An empty Range yields empty bytes.
    std::optional<TByteRange> Range;
    // Bytes are fetched afresh on each call through a new TAccess, so every part property raises
    // ValueError once the image is closed.
    TBytes Bytes() const { return RangeBytes(*Cell, Range); }
};

template <class T>
void BindPart(py::class_<T>& c)
{
    // T must have a member Part; Section and Overlay share these bindings. Each property reads and
    // computes anew on every access, nothing is cached.
    c.def("data", [](const T& p) { return View(p.Part.Bytes()); },
          "The part's bytes as a read-only memoryview over the mapped file (no copy). Raises ValueError "
          "after the image's close(); views taken before stay valid.");
    c.def_property_readonly("entropy", [](const T& p) { return Entropy(p.Part.Bytes()); },
                            "Shannon entropy of the part's bytes in the file, in bits per byte (0 to 8).");
    c.def_property_readonly("md5", [](const T& p) { return Digest(p.Part.Bytes(), CALG_MD5); },
                            "MD5 of the part's bytes in the file (lower-case hex).");
    c.def_property_readonly("sha256", [](const T& p) { return Digest(p.Part.Bytes(), CALG_SHA_256); },
                            "SHA-256 of the part's bytes in the file (lower-case hex).");
}

// ---- The objects of an image.

struct TSection {
    TPart Part;
    // Index is the position in the section table; Name and Header are copies taken when sections
    // was read.
    uint32_t Index = 0;
    std::string Name;
    // A copy of the section header, which the header property hands out as raw bytes.
    TImageSectionHeader Header;
};

struct TOverlay {
    TPart Part;
};

struct TImportFunction {
    std::optional<std::string> Name;
    std::optional<uint16_t> Hint, Ordinal;
    uint32_t SlotRva = 0;
    // Set only for an import by ordinal whose module and ordinal OrdinalImportName knows.
    std::optional<std::string> OrdinalName;
};

struct TImportModule {
    std::string Name;
    // The text that ImportKindName gives for the record's kind.
    std::string Kind;
    uint32_t IatRva = 0;
    std::vector<TImportFunction> Functions;
};

struct TExport {
    // A copy of the reader's record, so an Export does not depend on the image being open.
    TExportRecord Record;
};

struct TResource {
    // The cell lets data(), text() and image_png() reach the reader later; each of them raises
    // ValueError after close().
    TCell Cell;
    uint32_t Index = 0;
    // A copy of the reader's item at Index; its bytes are read only when asked for.
    TResourceItem Item;
};

// Resources plus the NE and LE tables, so the resources property loads what it needs whichever of
// those formats the file has.
constexpr TStageSet kResourceStages = TStageSet(TStage::Resources) | TStage::NeTables | TStage::LeTables;

#ifdef MODULART_HAVE_IMAGING
// Qt finds its image plugins (JPEG, GIF) through an application object; made
// once, for the life of the process, when the program has none of its own.
void EnsureQtCore()
{
    // call_once makes a single application object even when two threads render pictures at once
    // (ResourcePng calls this with the interpreter lock released).
    static std::once_flag once;
    std::call_once(once, [] {
        // When the host program already has an application object, that one is used and none is
        // made.
        if (QCoreApplication::instance()) return;
        // QCoreApplication keeps references to argc and argv, so they are static to outlive it.
        static int argc = 1;
        static char name[] = "modulart";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // kept to the end of the process
    });
}

py::object ResourcePng(const TResource& r)
{
    // The picture is decoded and encoded under the image lock with the interpreter lock released;
    // the Python bytes are made after both locks are back in their usual state.
    std::vector<uint8_t> png;
    {
        const TAccess reader(*r.Cell, {});
        py::gil_scoped_release nogil;
        EnsureQtCore();
        const TByteView bytes = reader->ResourceBytes(r.Item);
        // vkHex is the kind for data that is no picture; png then stays empty and the result is
        // None.
        const int kind = imaging::PictureKindOf(r.Item.Typ, bytes);
        if (kind != imaging::vkHex) {
            const imaging::TPicture picture = imaging::ResourcePicture(r.Item.Typ, bytes, kind);
            // A picture that fails to decode also leaves png empty and gives None.
            if (!picture.Null()) png = imaging::EncodePng(picture.Image);
        }
    }
    if (png.empty()) return py::none();
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}
#endif

// ---- The Image.

class TImage {
public:
    // Images and the objects taken from them share this one cell, so close() through any Image is
    // seen by all of them.
    explicit TImage(TCell cell) : FCell(std::move(cell)) {}
    const TCell& Cell() const { return FCell; }
    const TImageCell& C() const { return *FCell; }
    // Only drops the cell's reference: the reader goes when the last TAccess ends, and mapped
    // bytes stay while data() views hold a handle. Calling it twice does nothing more.
    void Close() { FCell->Open.reset(); }
    bool Closed() const { return !FCell->Open; }

private:
    TCell FCell;
};

// Opens a file, or loads bytes, into a new image; raises Error with the
// reader's message when it holds no executable.
TCell OpenCell(const std::string& path, TStageSet stages)
{
    // The load stages are set before OpenExecutable so the named stages run during the open; the
    // whole open runs with the interpreter lock released.
    auto open = std::make_shared<TOpenImage>();
    std::string error;
    {
        py::gil_scoped_release nogil;
        open->Reader.SetLoadStages(stages);
        error = OpenExecutable(open->Reader, path).Error;
    }
    // The reader reports failure as a non-empty message; the exception is thrown with the
    // interpreter lock held again and the translator makes it modulart.Error.
    if (!error.empty()) throw EPEException(error);
    return std::make_shared<TImageCell>(TImageCell{std::move(open), path});
}

TCell LoadCell(std::vector<uint8_t> bytes, const std::string& name, TStageSet stages)
{
    // Everything that may throw runs inside the released section and is caught there, because a
    // C++ exception reaching pybind11 is turned into a Python error only after the interpreter
    // lock is held again.
    auto open = std::make_shared<TOpenImage>();
    std::exception_ptr error;
    {
        py::gil_scoped_release nogil;
        open->Reader.SetLoadStages(stages);
        try {
            // FromCopy takes the vector, so the reader reads bytes the caller can no longer
            // change.
            open->Reader.Load(TImageData::FromCopy(std::move(bytes)), name);
            // Bytes the reader accepts but cannot show as an executable fail here with the same
            // message open() gives.
            if (!open->Reader.Valid()) throw EPEException(kNotExecutableMessage);
        } catch (...) {
            error = std::current_exception(); // raised with the interpreter lock held again
        }
    }
    if (error) std::rethrow_exception(error);
    return std::make_shared<TImageCell>(TImageCell{std::move(open), name});
}

py::list Sections(const TImage& img)
{
    // No stage is needed: the section table comes with the headers. Each Section records its index
    // and the file range of its raw data.
    const TAccess reader(img.C(), {});
    py::list out;
    for (uint32_t i = 0; i < reader->SectionCount(); ++i) {
        const TSectionItem s = reader->GetSecItem(i);
        out.append(TSection{{img.Cell(), SectionRange(*reader, i)}, i, s.Name, s.Data});
    }
    return out;
}

py::list Imports(const TImage& img)
{
    // The Imports stage is loaded on first use; later calls find it already loaded.
    const TAccess reader(img.C(), TStage::Imports);
    py::list out;
    for (const TImportModuleRecord& m : reader->ImportRecords()) {
        TImportModule mod{m.Name, ImportKindName(m.Kind), m.IatRva, {}};
        mod.Functions.reserve(m.Functions.size());
        for (const TImportFunctionRecord& f : m.Functions) {
            TImportFunction fn{f.Name, f.Hint, f.Ordinal, f.SlotRva, std::nullopt};
            // OrdinalImportName returns null for an unknown module or ordinal, which leaves
            // OrdinalName as None.
            if (f.Ordinal)
                if (const char* known = OrdinalImportName(m.Name, *f.Ordinal)) fn.OrdinalName = known;
            mod.Functions.push_back(std::move(fn));
        }
        out.append(std::move(mod));
    }
    return out;
}

py::list Exports(const TImage& img)
{
    const TAccess reader(img.C(), TStage::Exports);
    py::list out;
    // Each record is copied into an Export.
    for (const TExportRecord& e : reader->ExportRecords()) out.append(TExport{e});
    return out;
}

py::list Resources(const TImage& img)
{
    const TAccess reader(img.C(), kResourceStages);
    py::list out;
    // Each Resource copies its item and shares the image's cell.
    for (uint32_t i = 0; i < reader->ResourceCount(); ++i) out.append(TResource{img.Cell(), i, reader->ResourceItems()[i]});
    return out;
}

py::list StringList(const TImage& img, bool unicode)
{
    const TAccess reader(img.C(), TStage::Strings);
    // One stage fills both lists; unicode chooses the UTF-16 one, and each string is converted
    // through Text.
    const TStringList& list = unicode ? reader->UnicodeStrings() : reader->Strings();
    py::list out;
    for (size_t i = 0; i < list.size(); ++i) out.append(Text(list[i]));
    return out;
}

py::list Diagnostics(const TImage& img)
{
    // Loads nothing, so the list covers only the stages that have already run; a later load can
    // add entries.
    const TAccess reader(img.C(), {});
    py::list out;
    for (const TDiagnostic& d : reader->Diagnostics()) {
        py::dict e;
        e["stage"] = d.Stage;
        // An entry without an offset gets None.
        e["offset"] = d.Offset ? py::object(py::int_(*d.Offset)) : py::object(py::none());
        e["message"] = Text(d.Message);
        out.append(std::move(e));
    }
    return out;
}

// One analyst hash of the image ("" when the file has none), its stages loaded.
template <class F>
std::string Hash(const TImage& img, TStageSet stages, F hash)
{
    // The stages load under the image lock; the hash is then computed with the interpreter lock
    // released while the image lock stays held.
    const TAccess reader(img.C(), stages);
    py::gil_scoped_release nogil;
    return hash(*reader);
}

// Every name is checked before the lock is taken, so a misspelt member raises ValueError without
// loading anything. Without fields every stage is loaded; indent -1 gives the document on one
// line.
std::string ToJson(const TImage& img, const std::optional<std::vector<std::string>>& fields, int indent)
{
    if (fields)
        for (const auto& f : *fields)
            if (!IsJsonMember(f)) throw py::value_error("unknown member \"" + f + "\"");
    const TAccess reader(img.C(), fields ? JsonStagesFor(*fields) : TStageSet::All());
    py::gil_scoped_release nogil;
    const nlohmann::ordered_json doc = fields ? ReaderToJson(*reader, *fields) : ReaderToJson(*reader);
    // The replace handler puts U+FFFD in place of bytes that are not UTF-8 instead of raising.
    return doc.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- scan: a pool of threads that open files.

struct TScanResult {
    std::string Path;
    // Exactly one of Image and Error is set: Next fills Image when the file opened and Error
    // otherwise.
    std::optional<TImage> Image;
    std::optional<std::string> Error;
};

// The workers take the paths in order and open each with the asked stages;
// the results wait in a queue of at most 2 * jobs (so a slow consumer keeps
// only that many files open) and are handed out as they are done.
class TScanner {
public:
    // Members initialise in declaration order and FWorkers comes last, so the paths, limit and
    // counters are set before the first worker starts. For jobs = 3 the limit is 6.
    TScanner(std::vector<std::string> paths, unsigned jobs, TStageSet stages)
        : FPaths(std::move(paths)), FStages(stages), FLimit(2 * jobs)
    {
        for (unsigned i = 0; i < jobs; ++i) FWorkers.emplace_back([this] { Work(); });
    }
    ~TScanner() { Stop(); }
    TScanner(const TScanner&) = delete;
    TScanner& operator=(const TScanner&) = delete;

    // The next result; none when every path has been handed out.
    std::optional<TScanResult> Next()
    {
        // The entry is moved out under the lock and turned into a result after it is released.
        struct TDone {
            std::string Path;
            std::shared_ptr<TOpenImage> Open;
            std::string Error;
        };
        std::optional<TDone> done;
        {
            py::gil_scoped_release nogil;
            std::unique_lock lock(FLock);
            // The wait ends on a finished file, when every path has been handed out, or on Stop.
            // For an empty path list FHandedOut == 0 == size, so it returns at once.
            FChanged.wait(lock, [this] { return !FDone.empty() || FHandedOut == FPaths.size() || FStop; });
            // After Stop, results already in the queue are not handed out.
            if (FStop || FDone.empty()) return std::nullopt;
            done = TDone{std::move(FDone.front().Path), std::move(FDone.front().Open), std::move(FDone.front().Error)};
            FDone.pop_front();
            ++FHandedOut;
            // Popping frees a place below the limit, which a worker waiting for room needs to be
            // woken for.
            FChanged.notify_all();
        }
        TScanResult r{done->Path, std::nullopt, std::nullopt};
        if (done->Open)
            r.Image = TImage(std::make_shared<TImageCell>(TImageCell{std::move(done->Open), done->Path}));
        else
            r.Error = done->Error;
        return r;
    }

    // Used by close() and by the destructor; a second call finds no joinable threads. Clearing the
    // queue drops the readers that were opened but not taken.
    void Stop()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
            FDone.clear();
        }
        FChanged.notify_all();
        // The join can wait for a file still being opened; the interpreter lock is released
        // meanwhile so other Python threads keep running.
        py::gil_scoped_release nogil;
        for (std::thread& t : FWorkers)
            if (t.joinable()) t.join();
    }

private:
    struct TEntry {
        std::string Path;
        std::shared_ptr<TOpenImage> Open;
        std::string Error;
    };

    // Each pass claims the next path under the lock, opens it with no lock held, and pushes the
    // result. A path is claimed only while queued results plus opens in progress stay below the
    // limit: with jobs = 2 the limit is 4, and with 3 results waiting and 1 open running no worker
    // claims another until Next takes one.
    void Work()
    {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock lock(FLock);
                FChanged.wait(lock, [this] { return FStop || (FNext < FPaths.size() && FDone.size() + FBusy < FLimit); });
                if (FStop || FNext >= FPaths.size()) return;
                index = FNext++;
                ++FBusy;
            }
            // FPaths is read without the lock: it is const and was filled before any worker
            // started.
            TEntry e{FPaths[index], nullptr, {}};
            try {
                auto open = std::make_shared<TOpenImage>();
                open->Reader.SetLoadStages(FStages);
                e.Error = OpenExecutable(open->Reader, e.Path).Error;
                // The reader is kept only when the open succeeded; otherwise it is freed here and
                // only the message is queued.
                if (e.Error.empty()) e.Open = std::move(open);
            } catch (const std::exception& ex) {
                e.Error = ex.what();
            } catch (...) {
                e.Error = "unknown error";
            }
            {
                std::lock_guard lock(FLock);
                // FBusy drops and the entry is queued in one critical section, so FDone.size() +
                // FBusy never counts this file twice or not at all.
                --FBusy;
                FDone.push_back(std::move(e));
            }
            FChanged.notify_all();
        }
    }

    const std::vector<std::string> FPaths;
    // The stages every worker sets before opening its file.
    const TStageSet FStages;
    // Twice the number of workers; the most files that may be open and not yet taken.
    const size_t FLimit;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TEntry> FDone;
    // FNext: the next path to claim; FBusy: opens in progress; FHandedOut: results that Next has
    // returned.
    size_t FNext = 0, FBusy = 0, FHandedOut = 0;
    bool FStop = false;
    // Joined by Stop.
    std::vector<std::thread> FWorkers;
};

// ---- Header classes: the typed headers field by field, by the names of the file's layout.

#define FIELD(T, f) .def_readonly(#f, &T::f)

// FIELD turns each struct member into a read-only attribute of the same name, so attributes keep
// the layout's field names.
void BindHeaders(py::module_& m)
{
    py::class_<TImageDataDirectory>(m, "DataDirectory", "One entry of the optional header's data directory.")
        FIELD(TImageDataDirectory, VirtualAddress) FIELD(TImageDataDirectory, Size)
        .def("__repr__", [](const TImageDataDirectory& d) {
            return Format("DataDirectory(VirtualAddress=0x%X, Size=0x%X)", d.VirtualAddress, d.Size);
        });
    py::class_<TDosHeader>(m, "DosHeader", "The DOS (MZ) header at the start of the file.")
        FIELD(TDosHeader, Magic) FIELD(TDosHeader, BytesOnLastPage) FIELD(TDosHeader, Pages)
        FIELD(TDosHeader, Relocations) FIELD(TDosHeader, HeaderParagraphs) FIELD(TDosHeader, MinExtraParagraphs)
        FIELD(TDosHeader, MaxExtraParagraphs) FIELD(TDosHeader, InitialSS) FIELD(TDosHeader, InitialSP)
        FIELD(TDosHeader, Checksum) FIELD(TDosHeader, InitialIP) FIELD(TDosHeader, InitialCS)
        FIELD(TDosHeader, RelocationTable) FIELD(TDosHeader, OverlayNumber) FIELD(TDosHeader, OemId)
        FIELD(TDosHeader, OemInfo) FIELD(TDosHeader, NewHeader);
    py::class_<TFileHeader>(m, "FileHeader", "The PE signature and file header.")
        FIELD(TFileHeader, Signature) FIELD(TFileHeader, Machine) FIELD(TFileHeader, NumberOfSections)
        FIELD(TFileHeader, TimeDateStamp) FIELD(TFileHeader, PointerToSymbolTable) FIELD(TFileHeader, NumberOfSymbols)
        FIELD(TFileHeader, SizeOfOptionalHeader) FIELD(TFileHeader, Characteristics);
// The fields both optional header layouts share. DataDirectory is copied out as a list of entries,
// one per element of the array.
#define OPTIONAL_FIELDS(T)                                                                                              \
    FIELD(T, Magic) FIELD(T, MajorLinkerVersion) FIELD(T, MinorLinkerVersion) FIELD(T, SizeOfCode)                     \
    FIELD(T, SizeOfInitializedData) FIELD(T, SizeOfUninitializedData) FIELD(T, AddressOfEntryPoint)                   \
    FIELD(T, BaseOfCode) FIELD(T, ImageBase) FIELD(T, SectionAlignment) FIELD(T, FileAlignment)                      \
    FIELD(T, MajorOperatingSystemVersion) FIELD(T, MinorOperatingSystemVersion) FIELD(T, MajorImageVersion)          \
    FIELD(T, MinorImageVersion) FIELD(T, MajorSubsystemVersion) FIELD(T, MinorSubsystemVersion)                      \
    FIELD(T, Win32VersionValue) FIELD(T, SizeOfImage) FIELD(T, SizeOfHeaders) FIELD(T, CheckSum) FIELD(T, Subsystem) \
    FIELD(T, DllCharacteristics) FIELD(T, SizeOfStackReserve) FIELD(T, SizeOfStackCommit)                            \
    FIELD(T, SizeOfHeapReserve) FIELD(T, SizeOfHeapCommit) FIELD(T, LoaderFlags) FIELD(T, NumberOfRvaAndSizes)       \
        .def_property_readonly("DataDirectory", [](const T& h) {                                                     \
            return std::vector<TImageDataDirectory>(std::begin(h.DataDirectory), std::end(h.DataDirectory));         \
        })
    py::class_<TOptionalHeader32>(m, "OptionalHeader32", "The optional header of a PE32 image.")
        OPTIONAL_FIELDS(TOptionalHeader32) FIELD(TOptionalHeader32, BaseOfData);
    py::class_<TOptionalHeader64>(m, "OptionalHeader64", "The optional header of a PE32+ image.")
        OPTIONAL_FIELDS(TOptionalHeader64);
#undef OPTIONAL_FIELDS
    py::class_<TNEHeader>(m, "NEHeader", "The header of a 16-bit new executable.")
        FIELD(TNEHeader, Signature) FIELD(TNEHeader, MajorLinkerVersion) FIELD(TNEHeader, MinorLinkerVersion)
        FIELD(TNEHeader, EntryTable) FIELD(TNEHeader, EntryTableSize) FIELD(TNEHeader, FileChecksum)
        FIELD(TNEHeader, Flags) FIELD(TNEHeader, AutoDataSegment) FIELD(TNEHeader, InitialHeap)
        FIELD(TNEHeader, InitialStack) FIELD(TNEHeader, InitialCSIP) FIELD(TNEHeader, InitialSSSP)
        FIELD(TNEHeader, SegmentCount) FIELD(TNEHeader, ModuleReferenceCount) FIELD(TNEHeader, NonResidentNamesSize)
        FIELD(TNEHeader, SegmentTable) FIELD(TNEHeader, ResourceTable) FIELD(TNEHeader, ResidentNameTable)
        FIELD(TNEHeader, ModuleReferenceTable) FIELD(TNEHeader, ImportedNamesTable)
        FIELD(TNEHeader, NonResidentNamesTable) FIELD(TNEHeader, MovableEntries) FIELD(TNEHeader, AlignmentShift)
        FIELD(TNEHeader, ResourceSegments) FIELD(TNEHeader, TargetOS) FIELD(TNEHeader, OtherFlags)
        FIELD(TNEHeader, ReturnThunks) FIELD(TNEHeader, SegmentReferenceThunks) FIELD(TNEHeader, MinCodeSwapArea)
        FIELD(TNEHeader, ExpectedWindowsVersion);
    py::class_<TLEHeader>(m, "LEHeader", "The header of a linear executable (LE or LX).")
        FIELD(TLEHeader, Signature) FIELD(TLEHeader, ByteOrder) FIELD(TLEHeader, WordOrder)
        FIELD(TLEHeader, FormatLevel) FIELD(TLEHeader, CpuType) FIELD(TLEHeader, OsType)
        FIELD(TLEHeader, ModuleVersion) FIELD(TLEHeader, ModuleFlags) FIELD(TLEHeader, ModulePages)
        FIELD(TLEHeader, EipObject) FIELD(TLEHeader, Eip) FIELD(TLEHeader, EspObject) FIELD(TLEHeader, Esp)
        FIELD(TLEHeader, PageSize) FIELD(TLEHeader, LastPageSize) FIELD(TLEHeader, FixupSectionSize)
        FIELD(TLEHeader, ObjectTable) FIELD(TLEHeader, ObjectCount) FIELD(TLEHeader, ObjectPageMap)
        FIELD(TLEHeader, ResourceTable) FIELD(TLEHeader, ResourceCount) FIELD(TLEHeader, ResidentNameTable)
        FIELD(TLEHeader, EntryTable) FIELD(TLEHeader, ImportModuleTable) FIELD(TLEHeader, ImportModuleCount)
        FIELD(TLEHeader, ImportProcedureTable) FIELD(TLEHeader, DataPages) FIELD(TLEHeader, NonResidentNameTable)
        FIELD(TLEHeader, AutoDataObject) FIELD(TLEHeader, HeapSize) FIELD(TLEHeader, WinResOffset)
        FIELD(TLEHeader, WinResLength) FIELD(TLEHeader, DeviceId) FIELD(TLEHeader, DdkVersion);
}

#undef FIELD

// A header of the open image, copied out; none when the file has no such header.
template <class T>
py::object Header(const TImage& img, bool (*has)(const TExeImage&), const T& (TExeImage::*get)() const)
{
    // The has check runs before the getter, so a file without such a header gives None instead of
    // a header read from bytes that do not hold one.
    const TAccess reader(img.C(), {});
    const TExeImage& exe = reader->ExeImage();
    if (!has(exe)) return py::none();
    // py::cast copies the header into a new Python object, so it stays valid after close().
    return py::cast((exe.*get)());
}

} // namespace

} // namespace modulart::python

using namespace modulart;
using namespace modulart::python;

PYBIND11_MODULE(modulart, m)
{
    m.doc() = "Windows executables (DOS MZ, NE, LE, PE32, PE32+) read by Kavex Modulart's reader.\n\n"
              "open(path) and load(bytes) return an Image whose properties load their part of the file on "
              "first use; scan(paths, jobs=N) opens many files on worker threads.";

    // The exception objects are static because the translator below uses them long after this
    // function has returned.
    static py::exception<EPEException> error(m, "Error");
    error.doc() = "The reader's error: the file cannot be opened or is no executable it can show, or a read "
                  "fell outside the file. The message is the reader's own.";
    static py::exception<EReadError> readError(m, "ReadError", error);
    readError.doc() = "A read that would fall outside the file (a subclass of Error).";
    // EReadError is tried first so that it maps to ReadError even when it would also match
    // EPEException; exceptions of other types are left to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // A null pointer translates nothing.
            if (p) std::rethrow_exception(p);
        } catch (const EReadError& e) {
            readError(e.what());
        } catch (const EPEException& e) {
            error(e.what());
        }
    });

    BindHeaders(m);

    // Views are one-dimensional, one byte per item, read-only.
    py::class_<TBytes>(m, "_Bytes", py::buffer_protocol(),
                       "The exporter of data() views: keeps the file's bytes mapped while a view lives.")
        .def_buffer([](TBytes& b) {
            // An empty range has a null Data; the view then points at this static byte with length
            // 0.
            static const uint8_t kNone = 0;
            return py::buffer_info(const_cast<uint8_t*>(b.Data ? b.Data : &kNone), 1,
                                   py::format_descriptor<uint8_t>::format(), 1, {static_cast<py::ssize_t>(b.Size)},
                                   {py::ssize_t{1}}, true);
        });

    // The Section properties read fields of the copied header; only the part methods bound below
    // reach the file.
    py::class_<TSection> section(m, "Section", "One section of a PE file, as its header gives it.");
    section.def_property_readonly("index", [](const TSection& s) { return s.Index; }, "Position in the section table.")
        .def_property_readonly("name", [](const TSection& s) { return Text(s.Name); }, "The name (UTF-8, up to its first zero byte).")
        .def_property_readonly("virtual_address", [](const TSection& s) { return s.Header.VirtualAddress; }, "VirtualAddress (an RVA).")
        .def_property_readonly("virtual_size", [](const TSection& s) { return s.Header.VirtualSize; }, "VirtualSize (Misc).")
        .def_property_readonly("raw_address", [](const TSection& s) { return s.Header.PointerToRawData; }, "PointerToRawData.")
        .def_property_readonly("raw_size", [](const TSection& s) { return s.Header.SizeOfRawData; }, "SizeOfRawData.")
        .def_property_readonly("characteristics", [](const TSection& s) { return s.Header.Characteristics; }, "Characteristics flags.")
        .def_property_readonly("header", [](const TSection& s) { return py::bytes(reinterpret_cast<const char*>(&s.Header), sizeof s.Header); },
                               "The 40 bytes of the section header.")
        .def("__repr__", [](const TSection& s) {
            // %s prints the name only up to its first zero byte.
            return Format("Section(%s, virtual_address=0x%X, raw_size=0x%X)", s.Name.c_str(), s.Header.VirtualAddress,
                          s.Header.SizeOfRawData);
        });
    BindPart(section);

    py::class_<TOverlay> overlay(m, "Overlay", "The data after the last section's raw data (without the certificate table).");
    // An Overlay is made only from a found part, so Range is always set here.
    overlay.def_property_readonly("offset", [](const TOverlay& o) { return o.Part.Range->Offset; }, "File offset.")
        .def_property_readonly("size", [](const TOverlay& o) { return o.Part.Range->Size; }, "Size in bytes.");
    BindPart(overlay);

    py::class_<TImportFunction>(m, "ImportFunction", "One entry of an imported module's lookup table.")
        .def_readonly("name", &TImportFunction::Name, "The function's name; None for an import by ordinal.")
        .def_readonly("hint", &TImportFunction::Hint, "The hint of an import by name; None by ordinal.")
        .def_readonly("ordinal", &TImportFunction::Ordinal, "The ordinal of an import by ordinal; None by name.")
        .def_readonly("slot_rva", &TImportFunction::SlotRva, "RVA of the entry's slot in the import address table.")
        .def_readonly("ordinal_name", &TImportFunction::OrdinalName,
                      "For an import by ordinal from ws2_32, wsock32, oleaut32 or comctl32: the function's name.")
        .def("__repr__", [](const TImportFunction& f) {
            // A by-ordinal entry prints its ordinal; value_or(0) covers an entry with neither name
            // nor ordinal.
            return f.Name ? "ImportFunction(" + *f.Name + ")" : Format("ImportFunction(ordinal %u)", unsigned(f.Ordinal.value_or(0)));
        });
    py::class_<TImportModule>(m, "ImportModule", "One descriptor of the import or delay-load import directory.")
        .def_readonly("name", &TImportModule::Name, "The module's name as the file gives it.")
        .def_readonly("kind", &TImportModule::Kind, "\"normal\", \"bound\" or \"delayLoad\".")
        .def_readonly("iat_rva", &TImportModule::IatRva, "RVA of the (delay) import address table.")
        .def_readonly("functions", &TImportModule::Functions, "The entries of its table, in order.")
        .def("__repr__", [](const TImportModule& i) { return "ImportModule(" + i.Name + ")"; });

    py::class_<TExport>(m, "Export", "One used slot of the export address table.")
        .def_property_readonly("ordinal", [](const TExport& e) { return e.Record.Ordinal; }, "Base + index in the address table.")
        .def_property_readonly("rva", [](const TExport& e) { return e.Record.Rva; }, "The slot's value.")
        .def_property_readonly("names", [](const TExport& e) { return e.Record.Names; }, "Every name that points at the slot.")
        .def_property_readonly("name", [](const TExport& e) {
            // The first name, or None when the slot has no names.
            return e.Record.Names.empty() ? std::optional<std::string>() : e.Record.Names.front(); },
            "The first name; None for an export by ordinal only.")
        .def_property_readonly("forwarder", [](const TExport& e) { return e.Record.Forwarder; },
                               "The forwarder text (\"NTDLL.RtlAllocateHeap\"); None when not forwarded.")
        .def("__repr__", [](const TExport& e) {
            // An export with no names prints "-" in place of one.
            return Format("Export(%u, %s)", e.Record.Ordinal, e.Record.Names.empty() ? "-" : e.Record.Names.front().c_str());
        });

    py::class_<TResource>(m, "Resource", "One resource of the resource directory.")
        .def_property_readonly("index", [](const TResource& r) { return r.Index; }, "Position in the resource list.")
        .def_property_readonly("type", [](const TResource& r) { return r.Item.Typ; },
                               "The type id (1..24; 125..127 for REGISTRY, TYPELIB, AVI), else the raw type field.")
        .def_property_readonly("type_name", [](const TResource& r) { return Text(r.Item.TypeName); },
                               "\"ICON\", or a named type's text in double quotes.")
        .def_property_readonly("name", [](const TResource& r) { return Text(r.Item.Name); }, "The name string or decimal id.")
        .def_property_readonly("language", [](const TResource& r) { return Text(r.Item.Lang); }, "The language's decimal id or name string.")
        .def_property_readonly("code_page", [](const TResource& r) { return r.Item.CodePage; }, "The data entry's code page.")
        .def_property_readonly("offset", [](const TResource& r) { return r.Item.Offset; }, "File offset of the data.")
        .def_property_readonly("size", [](const TResource& r) { return r.Item.RawDataSize; }, "The data entry's size field.")
        .def("data", [](const TResource& r) {
            // The whole-file range is used only to get the bytes' handle, and it raises ValueError
            // when the image is closed; the resource's own bytes come from the reader, and the
            // view keeps that handle so they stay mapped.
            const TBytes all = RangeBytes(*r.Cell, TByteRange{0, UINT64_MAX});
            const TAccess reader(*r.Cell, {});
            const TByteView b = reader->ResourceBytes(r.Item);
            return View(TBytes{all.Handle, b.Data(), b.Size()});
        }, "The resource's bytes as a read-only memoryview over the mapped file (no copy), cut at the end of "
           "the file. Raises ValueError after the image's close().")
        .def("text", [](const TResource& r) {
            // The lines are rendered under the image lock with the interpreter lock released, and
            // joined after.
            TLines lines;
            {
                const TAccess reader(*r.Cell, {});
                py::gil_scoped_release nogil;
                RenderResourceText(reader->ExeImage(), r.Item, lines);
            }
            std::string text;
            // Every line, the last too, ends in a newline; no lines give an empty string.
            for (const auto& l : lines) text += l + "\n";
            return Text(text);
        }, "The text view of the resource: menus, dialogs, string tables, accelerators and message tables "
           "as resource script, any other type as text; one line per line, each ending in \\n.")
#ifdef MODULART_HAVE_IMAGING
        .def("image_png", &ResourcePng,
             "The picture (bitmap, icon, cursor, JPEG, PNG, GIF) as PNG bytes with alpha; None when the "
             "resource is no picture.")
#endif
        .def("__repr__", [](const TResource& r) {
            // Built from the raw strings, without Text's replacement of bytes that are not UTF-8.
            return "Resource(" + r.Item.TypeName + ", " + r.Item.Name + ", " + r.Item.Lang + ")";
        });

    // Each property and method reaches the reader through a TAccess, so each raises ValueError
    // after close() except path, closed, close and repr.
    py::class_<TImage>(m, "Image", "An executable opened by the reader. Properties load their part on first use.")
        .def_property_readonly("path", [](const TImage& i) { return i.C().Path; }, "The path (or name) it was opened as.")
        .def_property_readonly("closed", &TImage::Closed, "Whether close() was called.")
        .def("close", &TImage::Close,
             "Lets go of the file. Later uses raise ValueError; memoryviews from data() taken before stay valid "
             "and keep the file mapped until they are released.")
        .def("__enter__", [](TImage& i) -> TImage& { return i; }, py::return_value_policy::reference)
        .def("__exit__", [](TImage& i, py::args) { i.Close(); })
        .def("ensure", [](const TImage& i, const std::vector<std::string>& stages) { TAccess(i.C(), StagesByName(stages)); },
             py::arg("stages"), "Loads the named stages (and what they build on) now.")
        .def("loaded", [](const TImage& i, const std::string& stage) {
            // The name is checked first, so an unknown stage raises ValueError; "all" is true only
            // when every stage has run.
            const TStageSet s = StagesByName({stage});
            const TAccess reader(i.C(), {});
            for (unsigned k = 0; k < kStageCount; ++k)
                if (s.Has(static_cast<TStage>(k)) && !reader->Loaded(static_cast<TStage>(k))) return false;
            return true;
        }, py::arg("stage"), "Whether the named stage has run on the file.")
        .def_property_readonly("kind", [](const TImage& i) { return FileTypeOf(TAccess(i.C(), {})->ExeImage()); },
                               "\"PE32\", \"PE32+\", \"NE\", \"LE\", \"LX\" or \"MZ\".")
        .def_property_readonly("is64", [](const TImage& i) { return TAccess(i.C(), {})->Is64bit(); }, "Whether it is PE32+.")
        .def_property_readonly("machine", [](const TImage& i) { return TAccess(i.C(), {})->ExeImage().FileHeader().Machine; },
                               "The file header's Machine (0 for files without PE headers).")
        .def_property_readonly("size", [](const TImage& i) { return TAccess(i.C(), {})->Size(); }, "Size of the file in bytes.")
        .def_property_readonly("dos_header", [](const TImage& i) {
            return Header<TDosHeader>(i, [](const TExeImage& e) { return e.HasDosHeader(); }, &TExeImage::Dos); },
            "The DOS header (DosHeader).")
        .def_property_readonly("file_header", [](const TImage& i) {
            return Header<TFileHeader>(i, [](const TExeImage& e) { return e.HasPEHeaders(); }, &TExeImage::FileHeader); },
            "The PE file header (FileHeader); None without PE headers.")
        .def_property_readonly("optional_header", [](const TImage& i) {
            // Is64bit is read under one access; Header then takes another to fetch the matching
            // layout.
            const bool is64 = TAccess(i.C(), {})->Is64bit();
            return is64 ? Header<TOptionalHeader64>(i, [](const TExeImage& e) { return e.HasPEHeaders(); }, &TExeImage::Optional64)
                        : Header<TOptionalHeader32>(i, [](const TExeImage& e) { return e.HasPEHeaders(); }, &TExeImage::Optional32); },
            "The optional header (OptionalHeader32 or OptionalHeader64); None without PE headers.")
        .def_property_readonly("ne_header", [](const TImage& i) {
            // Only a file whose signature equals this constant gets an NE header; every other file
            // gives None.
            return Header<TNEHeader>(i, [](const TExeImage& e) { return e.Signature() == 0x454E; }, &TExeImage::NE); },
            "The NE header (NEHeader); None for other files.")
        .def_property_readonly("le_header", [](const TImage& i) {
            // Either of two signature values gives an LE header, for LE and LX files.
            return Header<TLEHeader>(i, [](const TExeImage& e) { return e.Signature() == 0x454C || e.Signature() == 0x584C; }, &TExeImage::LE); },
            "The LE or LX header (LEHeader); None for other files.")
        .def_property_readonly("sections", &Sections, "The sections (list of Section).")
        .def_property_readonly("imports", &Imports,
                               "The import and delay-load descriptors (list of ImportModule), in file order.")
        .def_property_readonly("exports", &Exports, "The exports (list of Export), in address-table order.")
        .def_property_readonly("resources", &Resources, "The resources (list of Resource), in directory order.")
        .def_property_readonly("version_info", [](const TImage& i) { return JsonMember(i.C(), "versionInfo"); },
                               "The version information as a dict (fileVersion, productVersion, translations, ...).")
        .def_property_readonly("signature", [](const TImage& i) { return JsonMember(i.C(), "signature"); },
                               "The Authenticode signature's check as a dict: verified, verdict, reason, signer, label, ...")
        .def_property_readonly("checksums", [](const TImage& i) { return JsonMember(i.C(), "checksums"); },
                               "The file's checksums and the analyst hashes as a dict: CRC32, MD4, MD5, SHA1, IMPHASH, "
                               "AUTHENTIHASH, RICHHASH, SHA256 (those the file has).")
        .def_property_readonly("imphash", [](const TImage& i) {
            // Loads the Imports stage first, since the hash is taken over the import records.
            return Hash(i, TStage::Imports, [](const TPEReader& r) { return ImportHash(r); }); },
            "The import hash (MD5, lower-case hex); \"\" when the file imports nothing.")
        .def_property_readonly("authentihash", [](const TImage& i) {
            // Needs no stage beyond the headers.
            return Hash(i, {}, [](const TPEReader& r) { return AuthenticodeHash(r); }); },
            "SHA-256 of the bytes an Authenticode signature covers; \"\" without PE headers.")
        .def_property_readonly("richhash", [](const TImage& i) {
            // Loads the RichHeader stage before hashing.
            return Hash(i, TStage::RichHeader, [](const TPEReader& r) { return RichHeaderHash(r); }); },
            "MD5 of the decoded Rich header; \"\" without one.")
        .def("strings", [](const TImage& i) { return StringList(i, false); }, "The ANSI strings of the file.")
        .def("unicode_strings", [](const TImage& i) { return StringList(i, true); }, "The UTF-16 strings of the file.")
        .def_property_readonly("rich_header", [](const TImage& i) { return JsonMember(i.C(), "richHeader"); },
                               "The Rich header as a dict (offset, key, checksum, entries); None without one.")
        .def_property_readonly("relocations", [](const TImage& i) { return JsonMember(i.C(), "relocations"); },
                               "The base relocation blocks (list of dicts with their entries).")
        .def_property_readonly("overlay", [](const TImage& i) -> py::object {
            // The overlay is looked up in the headers on each access and needs no stage.
            const TAccess reader(i.C(), {});
            const std::optional<TFilePart> part = FindOverlay(reader->ExeImage());
            if (!part) return py::none();
            // The Overlay holds the cell and the found range; its bytes are read when asked for.
            return py::cast(TOverlay{{i.Cell(), TByteRange{part->Offset, part->Size}}});
        }, "The overlay (Overlay); None when the file has none.")
        .def_property_readonly("dotnet", [](const TImage& i) { return JsonMember(i.C(), "dotnet"); },
                               "The .NET metadata's basics as a dict (assembly, module, references, ...); None for native files.")
        .def_property_readonly("diagnostics", &Diagnostics,
                               "What went wrong in the stages that ran: list of dicts {stage, offset, message}.")
        .def("data", [](const TImage& i) { return View(RangeBytes(i.C(), TByteRange{0, UINT64_MAX})); },
             "The whole file as a read-only memoryview (no copy).")
        .def("to_json", &ToJson, py::arg("fields") = py::none(), py::arg("indent") = -1,
             "The JSON document of `modulart json` as text: everything, or only the named top-level members "
             "(loading only the stages they need).")
        .def("__repr__", [](const TImage& i) {
            // The path shows even after close(), marked as closed.
            return "<modulart.Image " + i.C().Path + (i.Closed() ? " (closed)>" : ">");
        });

    py::class_<TScanResult>(m, "ScanResult", "One file of a scan: its image, or the error that kept it from opening.")
        .def_readonly("path", &TScanResult::Path, "The path as given.")
        .def_readonly("image", &TScanResult::Image, "The Image; None when the file did not open.")
        .def_readonly("error", &TScanResult::Error, "The reader's message when the file did not open; None otherwise.")
        .def_property_readonly("ok", [](const TScanResult& r) { return r.Image.has_value(); }, "Whether the file opened.")
        .def("__repr__", [](const TScanResult& r) { return "<modulart.ScanResult " + r.Path + (r.Image ? " ok>" : " error>"); });

    py::class_<TScanner>(m, "Scan", "The results of scan(): an iterator, in the order the files are done.")
        .def("__iter__", [](TScanner& s) -> TScanner& { return s; }, py::return_value_policy::reference)
        .def("__next__", [](TScanner& s) {
            // Next waits with the interpreter lock released, so other Python threads run while
            // files are opening.
            std::optional<TScanResult> r = s.Next();
            if (!r) throw py::stop_iteration();
            return std::move(*r);
        })
        .def("close", &TScanner::Stop, "Stops the workers; the iteration ends, files not yet handed out are let go.");

    m.def("open", [](const py::object& path, const std::optional<std::vector<std::string>>& stages) {
        // os.fspath accepts str and path-like objects, and the result becomes the path string.
        const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
        // Without stages only the headers are read at open; the rest loads on first use.
        return TImage(OpenCell(p, stages ? StagesByName(*stages) : TStageSet::None()));
    }, py::arg("path"), py::arg("stages") = py::none(),
          "Opens an executable file (mapped read-only). Loads the headers, and the named stages when given "
          "(\"all\" for every one); the rest loads on first use. Raises Error with the reader's message.");
    m.def("load", [](const py::buffer& data, const std::string& name, const std::optional<std::vector<std::string>>& stages) {
        const py::buffer_info info = data.request();
        // Only one-dimensional buffers of one-byte items are taken; a buffer with wider items
        // raises ValueError.
        if (info.ndim != 1 || info.itemsize != 1) throw py::value_error("load() takes bytes");
        const auto* p = static_cast<const uint8_t*>(info.ptr);
        // The reader reads the bytes as they are for as long as the image lives:
        // a copy, so that a buffer changed or freed by its owner cannot change them.
        std::vector<uint8_t> bytes(p, p + info.size);
        return TImage(LoadCell(std::move(bytes), name, stages ? StagesByName(*stages) : TStageSet::None()));
    }, py::arg("data"), py::arg("name") = "", py::arg("stages") = py::none(),
          "An executable from bytes (any bytes-like object; the image keeps a copy). As open().");
    // The paths are all collected before any worker starts, so a path that os.fspath rejects
    // raises before a file is opened.
    m.def("scan", [](const py::iterable& paths, unsigned jobs, const std::optional<std::vector<std::string>>& stages) {
        std::vector<std::string> list;
        const py::object fspath = py::module_::import("os").attr("fspath");
        for (const py::handle p : paths) list.push_back(py::str(fspath(p)));
        // hardware_concurrency may return 0, hence at least one worker; on 8 cores this gives 8
        // workers and at most 16 opened files waiting.
        if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
        // pybind11 takes ownership of the Scan, and its destructor stops and joins the workers
        // when the Python object goes.
        return std::make_unique<TScanner>(std::move(list), jobs, stages ? StagesByName(*stages) : TStageSet::None());
    }, py::arg("paths"), py::arg("jobs") = 0, py::arg("stages") = py::none(),
          "Opens the files on `jobs` worker threads (0: one per core) and yields a ScanResult per file as each "
          "is done; a file that does not open is a result with its error. At most 2 * jobs opened files wait "
          "to be taken.");
    // The stage names in index order, as ensure(), loaded() and the stages arguments accept them.
    m.attr("stage_names") = StageNames();
}
