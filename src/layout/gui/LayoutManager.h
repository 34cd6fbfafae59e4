// The layout manager: a list of registered controls (a window or a child
// control) whose position, size and state it saves to and restores from the
// layout storage.
//
// A window's section is its class name; a child control's section is its
// window's class name, a backslash and its own object name. Keys of a
// window: "Size", "Size(%dx%dx%d)" (desktop width, height, pixels per inch of
// the window's screen), "Pos", "Pos(%dx%d)", "Align", "State" (0 normal,
// 2 maximised), "LayoutReadOnly" for a TLMForm. Keys of a child control:
// "Width", "Height", "Left", "Top", "Visible", "Enabled", then one per
// registered property name.
#pragma once

#include "layout/LayoutStorage.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TLayoutManager;

// Option bits of a registered control.
enum : int { loPosition = 1, loSize = 2, loState = 4, loAll = 7 };

class TLayoutManagerControl {
public:
    TLayoutManagerControl(TLayoutManager* manager, QWidget* component, const QStringList& props, int options);
    // Save and restore go through the manager's storage; `optionMask` limits
    // the options for one restore (display changes leave the state alone).
    void Save();
    void Restore(int optionMask = loAll);
    // Removes the control's section.
    void DeleteData();

    QWidget* Component() const { return FComponent; }
    const QString& Section() const { return FSection; }
    int Options() const { return FOptions; }
    void SetOptions(int options) { FOptions = options; }
    const QStringList& Props() const { return FProps; }

private:
    void SaveForm(modulart::ILayoutManagerStorage& s, const std::string& section);
    void RestoreForm(modulart::ILayoutManagerStorage& s, const std::string& section, int options);
    void SaveProps(modulart::ILayoutManagerStorage& s, const std::string& section);
    void RestoreProps(modulart::ILayoutManagerStorage& s, const std::string& section);

    TLayoutManager* FManager;
    QPointer<QWidget> FComponent;
    int FOptions;
    QStringList FProps; // sorted, no duplicates
    QString FSection;   // fixed at registration, while the class name is the final one
};

class TLayoutManager {
public:
    explicit TLayoutManager(QWidget* owner);
    ~TLayoutManager();

    // Registers a control once (a second call for the same control is ignored).
    void Add(QWidget* control, const QStringList& props = {}, int options = loAll);
    void Delete(QWidget* component);
    void Clear(bool deleteData);
    // Nothing is saved while read-only or restoring.
    void Save();
    void Save(QWidget* component);
    void Restore();
    // One control alone; its options limited by `optionMask`.
    void Restore(QWidget* component, int optionMask = loAll);
    void SetOptions(QWidget* control, int options);
    TLayoutManagerControl* FindComponent(QWidget* component) const;
    // Removes the sections of every registered control.
    void DeleteData();

    std::shared_ptr<modulart::ILayoutManagerStorage> Storage() const { return FStorage; }
    void SetStorage(std::shared_ptr<modulart::ILayoutManagerStorage> storage) { FStorage = std::move(storage); }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
    bool Restoring() const { return FRestoring; }
    QWidget* Owner() const { return FOwner; }

    std::function<void()> FOnBeforeRestore, FOnAfterRestore, FOnBeforeSave, FOnAfterSave;

private:
    template <class F> void Restoring(F&& body);

    QWidget* FOwner;
    std::vector<std::unique_ptr<TLayoutManagerControl>> FList;
    std::shared_ptr<modulart::ILayoutManagerStorage> FStorage;
    bool FReadOnly = false;
    bool FRestoring = false;
};

// The desktop size and the pixels per inch of the widget's screen, as the
// per-screen keys carry them.
QString PosKey(const QWidget* w);
QString SizeKey(const QWidget* w);
