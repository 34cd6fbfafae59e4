// The layout storage: typed values in sections of one INI file.
//
// Encodings: integers as decimal text (a text starting with "0x" or "0X" is
// read as hexadecimal), Booleans "1"/"0" (any non-zero integer reads as
// true), floating-point numbers with "." as decimal separator, date-times as
// "YYYY-MM-DD HH:MM:SS". A missing file, section or key, or a text that is
// not of the expected kind, gives the caller's default.
//
// Reads never create anything. Writes create the file's folder with its
// parents and replace the file through a temporary file and a rename. Inside
// an Open(false) ... Close() bracket the writes are gathered and written once
// by Close (or Save); a write outside a bracket is written at once. No
// operation throws: failures return false and leave a message in LastError.
#pragma once

#include "layout/IniDocument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modulart {

struct TLayoutDateTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    bool Valid() const;
    bool operator==(const TLayoutDateTime&) const = default;
};

// The value encodings, shared by the storage and its tests.
std::optional<int32_t> LayoutTextToInt(std::string_view text);
std::optional<double> LayoutTextToFloat(std::string_view text);
std::optional<TLayoutDateTime> LayoutTextToDateTime(std::string_view text);
std::string LayoutFloatToText(double value);
std::string LayoutDateTimeToText(const TLayoutDateTime& value);

class ILayoutManagerStorage {
public:
    virtual ~ILayoutManagerStorage() = default;
    virtual bool Open(bool readOnly) = 0;
    virtual bool Close() = 0;
    virtual bool Save() = 0;
    virtual bool SectionExists(const std::string& section) = 0;
    virtual bool ValueExists(const std::string& section, const std::string& name) = 0;
    virtual int32_t ReadInteger(const std::string& section, const std::string& name, int32_t def) = 0;
    virtual std::string ReadString(const std::string& section, const std::string& name, const std::string& def) = 0;
    virtual double ReadFloat(const std::string& section, const std::string& name, double def) = 0;
    virtual TLayoutDateTime ReadDatetime(const std::string& section, const std::string& name,
                                         const TLayoutDateTime& def) = 0;
    virtual bool ReadBoolean(const std::string& section, const std::string& name, bool def) = 0;
    virtual bool WriteInteger(const std::string& section, const std::string& name, int32_t value) = 0;
    virtual bool WriteString(const std::string& section, const std::string& name, const std::string& value) = 0;
    virtual bool WriteFloat(const std::string& section, const std::string& name, double value) = 0;
    virtual bool WriteDatetime(const std::string& section, const std::string& name, const TLayoutDateTime& value) = 0;
    virtual bool WriteBoolean(const std::string& section, const std::string& name, bool value) = 0;
    // The keys of the section, in file order.
    virtual void ReadSection(const std::string& section, std::vector<std::string>& list) = 0;
    virtual bool DeleteSection(const std::string& section) = 0;
    virtual bool DeleteValue(const std::string& section, const std::string& name) = 0;
    virtual std::string FileName() const = 0;
    virtual void SetFileName(const std::string& fileName) = 0;
    // An INI object exists and the file exists on disk.
    virtual bool Opened() const = 0;
};

class TLayoutManagerINIStorage : public ILayoutManagerStorage {
public:
    // Files larger than this are not read (and never overwritten).
    static constexpr size_t kMaxFileSize = 1 << 20;

    explicit TLayoutManagerINIStorage(std::string fileName = {});
    ~TLayoutManagerINIStorage() override;

    bool Open(bool readOnly) override;
    bool Close() override;
    // Waits while the file exists but cannot be opened for reading, testing
    // every 100 ms up to SaveWaitMs, then writes the gathered changes.
    bool Save() override;
    bool SectionExists(const std::string& section) override;
    bool ValueExists(const std::string& section, const std::string& name) override;
    int32_t ReadInteger(const std::string& section, const std::string& name, int32_t def) override;
    std::string ReadString(const std::string& section, const std::string& name, const std::string& def) override;
    double ReadFloat(const std::string& section, const std::string& name, double def) override;
    TLayoutDateTime ReadDatetime(const std::string& section, const std::string& name,
                                 const TLayoutDateTime& def) override;
    bool ReadBoolean(const std::string& section, const std::string& name, bool def) override;
    bool WriteInteger(const std::string& section, const std::string& name, int32_t value) override;
    bool WriteString(const std::string& section, const std::string& name, const std::string& value) override;
    bool WriteFloat(const std::string& section, const std::string& name, double value) override;
    bool WriteDatetime(const std::string& section, const std::string& name, const TLayoutDateTime& value) override;
    bool WriteBoolean(const std::string& section, const std::string& name, bool value) override;
    void ReadSection(const std::string& section, std::vector<std::string>& list) override;
    bool DeleteSection(const std::string& section) override;
    bool DeleteValue(const std::string& section, const std::string& name) override;
    std::string FileName() const override { return FFileName; }
    void SetFileName(const std::string& fileName) override;
    bool Opened() const override;

    // The bound of the wait in Save, in milliseconds.
    int SaveWaitMs = 3000;
    // Why the last failing operation failed.
    const std::string& LastError() const { return FLastError; }

private:
    enum class TMode { Closed, ReadOnly, Write };
    bool Load();
    bool EnsureWritable();
    bool Changed(bool changed);
    const std::string* Value(const std::string& section, const std::string& name);
    bool Fail(std::string message);

    std::string FFileName;
    std::optional<TIniDocument> FStorage; // the INI object, while open
    TMode FMode = TMode::Closed;
    bool FBracket = false;    // opened for writing by Open(false)
    bool FUnreadable = false; // the file exists but could not be read
    bool FDirty = false;
    std::string FLastError;
};

} // namespace modulart
