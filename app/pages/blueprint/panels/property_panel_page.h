#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "global/clock.h"

class QScrollArea;
class QVBoxLayout;

namespace morvi {

class InputWidget;
class PropertyPanelController;
struct BlueprintProjectParameterOption;

namespace blueprint_panels {

// A column of widgets rebuilt from the document: views under a key live on across rebuilds (their fields
// keep typing and focus), the others are made afresh each time.
class KeyedColumn
{
public:
    explicit KeyedColumn(QWidget* content);
    void begin();
    template <class T>
    T* keyed(const QString& key, const std::function<T*()>& make)
    {
        m_used.insert(key);
        auto it = m_keyed.find(key);
        T* w = it == m_keyed.end() ? nullptr : qobject_cast<T*>(it->data());
        if (!w) {
            w = make();
            m_keyed.insert(key, w);
        }
        place(w);
        return w;
    }
    void add(QWidget* fresh);
    void addSpacing(int height);
    void addStretch();
    void end();
    QWidget* keyedWidget(const QString& key) const { return m_keyed.value(key); }

private:
    void place(QWidget* w);
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QHash<QString, QPointer<QWidget>> m_keyed;
    QSet<QString> m_used;
    QList<QPointer<QWidget>> m_fresh;
    QList<QPointer<QWidget>> m_oldFresh;
};

// A text field that commits a pending edit before it leaves (a rebuild without it, or another document).
class PendingTextEditor : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void flushPending() {}
};

// The node note: commits 400 ms after the last keystroke, on Enter, on focus loss and before it goes; a
// pending note lands on the node (and document) it was typed for.
class NodeNoteEditor final : public PendingTextEditor
{
    Q_OBJECT
public:
    NodeNoteEditor(std::function<void(const QString& nodeId, const QString& text)> commit, QWidget* parent = nullptr);
    ~NodeNoteEditor() override;
    void sync(const QString& documentId, const QString& nodeId, const QString& note);
    void flushPending() override;
    InputWidget* input() const { return m_input; }
    bool hasPendingCommit() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit();
    std::function<void(const QString&, const QString&)> m_commit;
    InputWidget* m_input = nullptr;
    QString m_documentId;
    QString m_nodeId;
    QString m_note;
    QString m_lastSubmitted;
    ScopedTimer m_timer;
    bool m_applying = false;
};

// One of the runtime tab's text rows: title, field, a 400 ms pause commit, Enter (one line), focus loss.
class ProjectTextRow final : public PendingTextEditor
{
    Q_OBJECT
public:
    ProjectTextRow(const QString& titleKey, const QString& hintKey, int minLines, int maxLines,
                   std::function<void(const QString&)> commit, QWidget* parent = nullptr);
    ~ProjectTextRow() override;
    void sync(const QString& documentId, const QString& text);
    void flushPending() override;
    InputWidget* input() const { return m_input; }
    QString fieldText() const;
    bool hasPendingCommit() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit();
    bool focused() const;
    std::function<void(const QString&)> m_commit;
    InputWidget* m_input = nullptr;
    QString m_documentId;
    QString m_current;
    QString m_lastSubmitted;
    ScopedTimer m_timer;
    bool m_synced = false;
};

} // namespace blueprint_panels

// The right-hand column of the strategy editor: what is selected on the canvas, or the blueprint's project
// configuration. Reads and edits everything through PropertyPanelController.
class PropertyPanelPage final : public QWidget
{
    Q_OBJECT
public:
    explicit PropertyPanelPage(QWidget* parent = nullptr);
    ~PropertyPanelPage() override;

    // Rebuilds at once (a rebuild is otherwise queued after the change that asked for it).
    void refreshNow();
    QWidget* propertyContent() const { return m_propertyContent; }
    QWidget* runtimeContent() const { return m_runtimeContent; }
    QWidget* keyedWidget(const QString& key) const;
    QRect headerTabRect(int index) const;

    static void openProjectParameterMetadataDialog(QWidget* context, const BlueprintProjectParameterOption& option);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void scheduleRefresh();
    void buildPropertyContent();
    void buildRuntimeContent();
    void buildNodeSection(const QString& documentId);
    void buildParamEditors(const QString& documentId);
    void buildConnectionsSection();
    void buildConnectionInfo();
    void buildCanvasGroupInfo();
    void flushPendingEdits();

    PropertyPanelController& panel() const;

    QScrollArea* m_propertyScroll = nullptr;
    QScrollArea* m_runtimeScroll = nullptr;
    QWidget* m_propertyContent = nullptr;
    QWidget* m_runtimeContent = nullptr;
    std::unique_ptr<blueprint_panels::KeyedColumn> m_property;
    std::unique_ptr<blueprint_panels::KeyedColumn> m_runtime;
    bool m_refreshQueued = false;
    bool m_refreshing = false;
};

} // namespace morvi
