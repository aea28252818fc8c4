#pragma once

#include <map>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

namespace morvi {

// A region of the screen in which a set of bindings is active. Equal by id alone.
struct ShortcutScope
{
    QString id;
    QString label;
    int priority = 0;

    bool operator==(const ShortcutScope& other) const { return id == other.id; }
};

inline size_t qHash(const ShortcutScope& scope, size_t seed = 0)
{
    return qHash(scope.id, seed);
}

// The seven scopes of the program.
namespace ShortcutScopes {
const ShortcutScope& global();
const ShortcutScope& chart();
const ShortcutScope& resourceManagement();
const ShortcutScope& page();
const ShortcutScope& myBlueprint();
const ShortcutScope& marketPrice();
const ShortcutScope& blueprintToolbar();
const QList<ShortcutScope>& all();
} // namespace ShortcutScopes

// moc predefines `linux` as a macro; it has no use for this enum.
#ifndef Q_MOC_RUN
enum class AppShortcutPlatform
{
    macos,
    windows,
    linux,
};

// "AppShortcutPlatform.<name>".
QString toString(AppShortcutPlatform platform);
#endif

// A key with modifier flags, or a set of keys pressed together (Qt key codes).
struct ShortcutActivator
{
    enum class Kind
    {
        single,
        keySet,
    };
    Kind kind = Kind::single;
    int key = 0;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    QList<int> keys;

    static ShortcutActivator single(int key, bool control = false, bool shift = false, bool alt = false,
                                    bool meta = false);
    static ShortcutActivator keySet(QList<int> keys);
    // The combination a key press stands for (keypad Enter counts as Enter; the keypad flag is dropped).
    static ShortcutActivator fromKeyPress(int key, Qt::KeyboardModifiers modifiers);

    bool operator==(const ShortcutActivator&) const = default;
};

struct ShortcutDefinition
{
    QString id;
    QString commandId;
    ShortcutScope scope;
    bool enabled = true;
    std::map<AppShortcutPlatform, ShortcutActivator> activators;

    // The usual binding: Command+key on macOS, Ctrl+key on Windows and Linux.
    static ShortcutDefinition primary(const QString& commandId, const QString& id, int trigger, bool shift = false,
                                      bool alt = false, const ShortcutScope& scope = ShortcutScopes::global());

    const ShortcutActivator* activatorFor(AppShortcutPlatform platform) const;
};

// What a bound combination raises.
struct ShortcutIntent
{
    QString shortcutId;
    QString commandId;

    bool operator==(const ShortcutIntent&) const = default;
};

// Key map of a host: formatted combination -> activator and intent.
class ShortcutIntentMap
{
public:
    struct Entry
    {
        ShortcutActivator activator;
        ShortcutIntent intent;
    };

    void insert(const QString& combination, Entry entry) { m_entries.insert(combination, std::move(entry)); }
    const ShortcutIntent* find(const QString& combination) const;
    const ShortcutIntent* find(const ShortcutActivator& activator) const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QMap<QString, Entry>& entries() const { return m_entries; }

private:
    QMap<QString, Entry> m_entries;
};

} // namespace morvi
