/*
 * Saves and restores widgets' geometry, state and named Qt properties through an
 * ILayoutManagerStorage. TLayoutManager keeps one TLayoutManagerControl per registered widget, and
 * each control maps its widget to a section. Every control's Save or Restore brackets its own
 * writes or reads in Open/Close on the storage. Windows store position and size as "x,y" text
 * twice: under a plain key and under a key naming the current desktop (and pixel density for
 * size), so each display setup keeps its own layout and the plain key serves as fallback. The
 * manager's restoring flag blocks saves while a restore runs.
 */
#include "layout/gui/LayoutManager.h"

#include "layout/gui/LMForm.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QScreen>

#include <algorithm>

namespace {

// Bound for the lines of a string-list property read back from the file.
constexpr int kMaxListLines = 65536;

// toStdString encodes as UTF-8.
std::string S(const QString& s) { return s.toStdString(); }

QScreen* ScreenOf(const QWidget* w)
{
    // w->screen() may be null; the primary screen is the fallback, and with no screen at all the
    // callers get an invalid size or the default density.
    QScreen* screen = w->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QSize DesktopSize(const QWidget* w)
{
    const QScreen* screen = ScreenOf(w);
    return screen ? screen->virtualSize() : QSize();
}

// "a,b": each number falls back to the current value when it is not one.
QPoint ReadPair(const std::string& text, QPoint current, bool* found)
{
    // Only the first 255 characters are parsed.
    const std::string t = text.substr(0, 255);
    const size_t comma = t.find(',');
    *found = comma != std::string::npos;
    // Without a comma nothing is read: "100" leaves `current` unchanged and reports not found.
    if (!*found) return current;
    auto number = [](std::string part, int def) {
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        // Spaces are trimmed before parsing: "100, 50" gives (100,50), and "abc,50" keeps the
        // current x and gives y 50.
        return modulart::LayoutTextToInt(part).value_or(def);
    };
    return {number(t.substr(0, comma), current.x()), number(t.substr(comma + 1), current.y())};
}

std::string PairText(int a, int b) { return std::to_string(a) + "," + std::to_string(b); }

// A frame that overlaps any screen's work area, even by one pixel, counts as visible.
bool OnSomeScreen(const QRect& frame)
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(frame)) return true;
    return false;
}

// Geometry names, the way the window toolkit's properties were named.
enum TGeometryProp { gpNone, gpWidth, gpHeight, gpLeft, gpTop };
// The match ignores case, so a property listed as "width" is treated as geometry and not as a Qt
// property.
TGeometryProp GeometryProp(const QString& name)
{
    if (name.compare(QLatin1String("Width"), Qt::CaseInsensitive) == 0) return gpWidth;
    if (name.compare(QLatin1String("Height"), Qt::CaseInsensitive) == 0) return gpHeight;
    if (name.compare(QLatin1String("Left"), Qt::CaseInsensitive) == 0) return gpLeft;
    if (name.compare(QLatin1String("Top"), Qt::CaseInsensitive) == 0) return gpTop;
    return gpNone;
}

} // namespace

QString PosKey(const QWidget* w)
{
    const QSize desktop = DesktopSize(w);
    // For example, a 3840x1080 desktop gives "Pos(3840x1080)"; with no screen the invalid QSize
    // gives "Pos(-1x-1)".
    return QStringLiteral("Pos(%1x%2)").arg(desktop.width()).arg(desktop.height());
}

QString SizeKey(const QWidget* w)
{
    const QScreen* screen = ScreenOf(w);
    const QSize desktop = DesktopSize(w);
    // Logical DPI times device pixel ratio, rounded: 96 at ratio 1.5 gives 144, so the key is
    // "Size(1920x1080x144)".
    const int ppi = screen ? qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()) : 96;
    return QStringLiteral("Size(%1x%2x%3)").arg(desktop.width()).arg(desktop.height()).arg(ppi);
}

// --- one control

TLayoutManagerControl::TLayoutManagerControl(TLayoutManager* manager, QWidget* component, const QStringList& props,
                                             int options)
    : FManager(manager), FComponent(component), FOptions(options), FProps(props)
{
    // Sorting and removing duplicates saves each property once, in a fixed order.
    FProps.sort();
    FProps.removeDuplicates();
    const QWidget* window = component->window();
    // The section is the window's class name, so windows of the same class share it; a child adds
    // "\" and its objectName, so children with equal names share one section.
    FSection = QString::fromLatin1(window->metaObject()->className());
    if (!component->isWindow()) FSection += QLatin1Char('\\') + component->objectName();
}

void TLayoutManagerControl::Save()
{
    const auto storage = FManager->Storage();
    if (!storage || !FComponent) return;
    QWidget* w = FComponent;
    const std::string section = S(FSection);
    // With the INI storage, all writes up to Close, the properties included, are gathered and
    // written to the file once.
    storage->Open(false);
    if (w->isWindow()) {
        SaveForm(*storage, section);
    } else {
        if (FOptions & loSize) {
            storage->WriteInteger(section, "Width", w->width());
            storage->WriteInteger(section, "Height", w->height());
        }
        if (FOptions & loPosition) {
            storage->WriteInteger(section, "Left", w->x());
            storage->WriteInteger(section, "Top", w->y());
        }
        if (FOptions & loState) {
            storage->WriteBoolean(section, "Visible", !w->isHidden());
            storage->WriteBoolean(section, "Enabled", w->isEnabled());
        }
    }
    SaveProps(*storage, section);
    storage->Close();
}

void TLayoutManagerControl::SaveForm(modulart::ILayoutManagerStorage& s, const std::string& section)
{
    QWidget* w = FComponent;
    const Qt::WindowStates state = w->windowState();
    // Size and position are saved only in the normal state, so the file keeps the last normal
    // geometry of a maximised window.
    const bool normal = !(state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    if ((FOptions & loSize) && normal) {
        const std::string size = PairText(w->width(), w->height());
        s.WriteString(section, "Size", size);
        // The plain key is the fallback for desktops that have no key of their own.
        s.WriteString(section, S(SizeKey(w)), size);
    }
    if ((FOptions & loPosition) && normal) {
        const std::string pos = PairText(w->x(), w->y());
        s.WriteString(section, "Pos", pos);
        s.WriteString(section, S(PosKey(w)), pos);
    }
    if (FOptions & loPosition) s.WriteInteger(section, "Align", 0); // a free-standing window
    // A minimised window leaves the stored State as it was; a full-screen window that is not
    // maximised is stored as 0.
    if ((FOptions & loState) && !(state & Qt::WindowMinimized))
        s.WriteInteger(section, "State", (state & Qt::WindowMaximized) ? 2 : 0);
    // Only TLMForm windows carry the read-only flag.
    if (const auto* form = qobject_cast<const TLMForm*>(w))
        s.WriteBoolean(section, "LayoutReadOnly", form->LayoutReadOnly());
}

void TLayoutManagerControl::Restore(int optionMask)
{
    const auto storage = FManager->Storage();
    if (!storage || !FComponent) return;
    QWidget* w = FComponent;
    const std::string section = S(FSection);
    // For example, FOptions loAll with the mask ~loState restores position and size only.
    const int options = FOptions & optionMask;
    storage->Open(true);
    if (w->isWindow()) {
        RestoreForm(*storage, section, options);
    } else {
        if (options & loSize)
            w->resize(storage->ReadInteger(section, "Width", w->width()),
                      storage->ReadInteger(section, "Height", w->height()));
        if (options & loPosition)
            w->move(storage->ReadInteger(section, "Left", w->x()), storage->ReadInteger(section, "Top", w->y()));
        if (options & loState) {
            w->setVisible(storage->ReadBoolean(section, "Visible", !w->isHidden()));
            w->setEnabled(storage->ReadBoolean(section, "Enabled", w->isEnabled()));
        }
    }
    RestoreProps(*storage, section);
    storage->Close();
}

void TLayoutManagerControl::RestoreForm(modulart::ILayoutManagerStorage& s, const std::string& section, int options)
{
    QWidget* w = FComponent;
    bool found = false;
    // A window shown maximised (a display change restores without the state)
    // keeps its state: moving it would take it out of it.
    if (w->isVisible() && (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        options &= ~(loPosition | loSize);
    if (options & loPosition) {
        s.ReadInteger(section, "Align", 0); // a window has nothing to align to
        std::string text = s.ReadString(section, S(PosKey(w)), "");
        if (text.empty()) text = s.ReadString(section, "Pos", "");
        // The key of the current desktop is tried first and "Pos" only when it is empty, so a
        // layout saved on another desktop still gives a position.
        const QPoint pos = ReadPair(text, w->pos(), &found);
        // A place that no screen shows any more (a screen was taken away) is not used.
        if (found && OnSomeScreen(QRect(pos, w->frameGeometry().size()))) w->move(pos);
    }
    if (options & loSize) {
        std::string text = s.ReadString(section, S(SizeKey(w)), "");
        if (text.empty()) text = s.ReadString(section, "Size", "");
        QPoint size = ReadPair(text, QPoint(w->width(), w->height()), &found);
        // No larger than the whole desktop, however the file was damaged.
        const QSize desktop = DesktopSize(w);
        // Empty or non-positive sizes are ignored; "5000,3000" on a 1920x1080 desktop becomes
        // 1920x1080.
        if (found && size.x() > 0 && size.y() > 0) {
            if (desktop.isValid()) size = QPoint(std::min(size.x(), desktop.width()), std::min(size.y(), desktop.height()));
            w->resize(size.x(), size.y());
        }
    }
    if ((options & loState) && s.ValueExists(section, "State")) {
        // Only the minimised and maximised bits are cleared; other state bits, such as full
        // screen, stay.
        const Qt::WindowStates state = w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        switch (s.ReadInteger(section, "State", -1)) {
        case 0: w->setWindowState(state); break;
        case 2: w->setWindowState(state | Qt::WindowMaximized); break;
        // Stored values other than 0 and 2 leave the window state alone.
        default: break;
        }
    }
    if (auto* form = qobject_cast<TLMForm*>(w))
        form->SetLayoutReadOnly(s.ReadBoolean(section, "LayoutReadOnly", form->LayoutReadOnly()));
}

void TLayoutManagerControl::SaveProps(modulart::ILayoutManagerStorage& s, const std::string& section)
{
    QWidget* w = FComponent;
    for (const QString& name : FProps) {
        const std::string key = S(name);
        switch (GeometryProp(name)) {
        // Geometry names never go through the Qt property system; continue skips the type switch.
        case gpWidth: s.WriteInteger(section, key, w->width()); continue;
        case gpHeight: s.WriteInteger(section, key, w->height()); continue;
        case gpLeft: s.WriteInteger(section, key, w->x()); continue;
        case gpTop: s.WriteInteger(section, key, w->y()); continue;
        case gpNone: break;
        }
        // A name that is no property gives an invalid QVariant, whose type reaches the default
        // case, so nothing is written.
        const QVariant v = w->property(name.toUtf8().constData());
        switch (v.metaType().id()) {
        case QMetaType::Bool: s.WriteBoolean(section, key, v.toBool()); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: s.WriteInteger(section, key, v.toInt()); break;
        case QMetaType::Double:
        case QMetaType::Float: s.WriteFloat(section, key, v.toDouble()); break;
        case QMetaType::QString: s.WriteString(section, key, S(v.toString())); break;
        case QMetaType::QStringList: {
            // A list is a section of its own: "Count", then the lines under 0, 1, 2 ...
            const std::string list = section + "\\" + key;
            const QStringList lines = v.toStringList();
            s.DeleteSection(list);
            s.WriteInteger(list, "Count", static_cast<int32_t>(lines.size()));
            for (qsizetype i = 0; i < lines.size(); ++i) s.WriteString(list, std::to_string(i), S(lines[i]));
            break;
        }
        default: break;
        }
    }
}

void TLayoutManagerControl::RestoreProps(modulart::ILayoutManagerStorage& s, const std::string& section)
{
    QWidget* w = FComponent;
    for (const QString& name : FProps) {
        const std::string key = S(name);
        switch (GeometryProp(name)) {
        case gpWidth: w->resize(s.ReadInteger(section, key, w->width()), w->height()); continue;
        case gpHeight: w->resize(w->width(), s.ReadInteger(section, key, w->height())); continue;
        case gpLeft: w->move(s.ReadInteger(section, key, w->x()), w->y()); continue;
        case gpTop: w->move(w->x(), s.ReadInteger(section, key, w->y())); continue;
        case gpNone: break;
        }
        const QByteArray prop = name.toUtf8();
        const QVariant v = w->property(prop.constData());
        QVariant restored;
        switch (v.metaType().id()) {
        case QMetaType::Bool: restored = s.ReadBoolean(section, key, v.toBool()); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: restored = s.ReadInteger(section, key, v.toInt()); break;
        case QMetaType::Double:
        case QMetaType::Float: restored = s.ReadFloat(section, key, v.toDouble()); break;
        case QMetaType::QString:
            restored = QString::fromStdString(s.ReadString(section, key, S(v.toString())));
            break;
        case QMetaType::QStringList: {
            const std::string list = section + "\\" + key;
            // Without a Count, `restored` stays invalid and the property keeps its value.
            if (!s.ValueExists(list, "Count")) break;
            // A negative count reads as 0 lines and a huge one as 65536.
            const int count = std::clamp(s.ReadInteger(list, "Count", 0), 0, kMaxListLines);
            QStringList lines;
            for (int i = 0; i < count; ++i) lines << QString::fromStdString(s.ReadString(list, std::to_string(i), ""));
            restored = lines;
            break;
        }
        default: break;
        }
        // An invalid `restored` means an unhandled type or no stored list; otherwise the value is
        // converted back to the property's own type, for example the double read for a float
        // property.
        if (restored.isValid()) {
            restored.convert(v.metaType());
            w->setProperty(prop.constData(), restored);
        }
    }
}

void TLayoutManagerControl::DeleteData()
{
    const auto storage = FManager->Storage();
    if (!storage) return;
    storage->Open(false);
    storage->DeleteSection(S(FSection));
    // Each listed property's "Section\Prop" section is deleted too, which covers the string-list
    // sections.
    for (const QString& name : FProps) storage->DeleteSection(S(FSection) + "\\" + S(name));
    storage->Close();
}

// --- the manager

TLayoutManager::TLayoutManager(QWidget* owner) : FOwner(owner) {}

TLayoutManager::~TLayoutManager() = default;

void TLayoutManager::Add(QWidget* control, const QStringList& props, int options)
{
    // A null widget or one already registered is ignored; the existing entry keeps its properties
    // and options.
    if (!control || FindComponent(control)) return;
    FList.push_back(std::make_unique<TLayoutManagerControl>(this, control, props, options));
}

void TLayoutManager::Delete(QWidget* component)
{
    // Only the control entries are freed; the widgets themselves are left alone.
    FList.erase(std::remove_if(FList.begin(), FList.end(), [component](const auto& c) { return c->Component() == component; }),
                FList.end());
}

void TLayoutManager::Clear(bool deleteData)
{
    // The data goes first because DeleteData walks the list that Clear then empties.
    if (deleteData) DeleteData();
    FList.clear();
}

TLayoutManagerControl* TLayoutManager::FindComponent(QWidget* component) const
{
    for (const auto& c : FList)
        if (c->Component() == component) return c.get();
    return nullptr;
}

void TLayoutManager::SetOptions(QWidget* control, int options)
{
    if (TLayoutManagerControl* c = FindComponent(control)) c->SetOptions(options);
}

void TLayoutManager::Save()
{
    // Nothing runs while read-only or restoring, not even the save hooks.
    if (FReadOnly || FRestoring) return;
    if (FOnBeforeSave) FOnBeforeSave();
    for (const auto& c : FList) c->Save();
    if (FOnAfterSave) FOnAfterSave();
}

void TLayoutManager::Save(QWidget* component)
{
    if (FReadOnly || FRestoring) return;
    // Saving one widget runs no hooks.
    if (TLayoutManagerControl* c = FindComponent(component)) c->Save();
}

template <class F> void TLayoutManager::Restoring(F&& body)
{
    // The guard clears the flag when the function is left, also when the body throws.
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FRestoring};
    FRestoring = true;
    // The hooks run while the flag is set, so saves they set off are blocked.
    if (FOnBeforeRestore) FOnBeforeRestore();
    body();
    if (FOnAfterRestore) FOnAfterRestore();
}

void TLayoutManager::Restore()
{
    Restoring([this] {
        for (const auto& c : FList) c->Restore();
    });
}

void TLayoutManager::Restore(QWidget* component, int optionMask)
{
    Restoring([&] {
        // The hooks run even when the widget is not registered.
        if (TLayoutManagerControl* c = FindComponent(component)) c->Restore(optionMask);
    });
}

void TLayoutManager::DeleteData()
{
    // Each control opens and closes the storage on its own.
    for (const auto& c : FList) c->DeleteData();
}
