#pragma once

#include <functional>

#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_controller.h"

class QLineEdit;
class QScrollArea;

namespace morvi {

class AppWindowEntry;
class InputWidget;
struct AppWindowOpenRequest;

// The label and description of one project parameter, edited in a small dialog.
class BlueprintProjectParameterMetadataEditor final : public QWidget
{
    Q_OBJECT
public:
    BlueprintProjectParameterMetadataEditor(const BlueprintProjectParameterOption& option,
                                            std::function<void(const QString& label, const QString& description)> onSave,
                                            QWidget* parent = nullptr);
    InputWidget* labelField() const { return m_label; }
    InputWidget* descriptionField() const { return m_description; }
    void save();
    void cancel();

private:
    void close();
    std::function<void(const QString&, const QString&)> m_onSave;
    InputWidget* m_label = nullptr;
    InputWidget* m_description = nullptr;
};

// Every parameter of every node of the active blueprint, grouped by node in cards; a click exposes or hides one.
class ProjectParameterPicker final : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectParameterPicker(QWidget* parent = nullptr);

    struct NodeGroup
    {
        QString nodeId;
        QString nodeName;
        QString nodeSchemaId;
        std::vector<BlueprintProjectParameterOption> options;
        int selectedCount() const;
    };
    static std::vector<NodeGroup> nodeGroups(const std::vector<BlueprintProjectParameterOption>& options);
    static std::vector<NodeGroup> filteredGroups(const std::vector<NodeGroup>& groups, const QString& query);
    static int columnsForWidth(int width);
    static QString previewText(const BlueprintParamSchema& param, const Json& value);

    void setQuery(const QString& query);
    QCoro::Task<void> toggle(BlueprintProjectParameterOption option);
    void rebuild();
    InputWidget* searchField() const { return m_search; }
    int shownGroupCount() const { return m_shownGroups; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    InputWidget* m_search = nullptr;
    QScrollArea* m_scroll = nullptr;
    QString m_query;
    int m_shownGroups = 0;
    int m_columns = 0;
};

// The window page: a title bar and the picker.
class BlueprintProjectParameterStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit BlueprintProjectParameterStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
};

class BlueprintProjectParameterDialog final
{
public:
    static AppWindowOpenRequest buildOpenRequest(const QString& parentWindowId);
    static QCoro::Task<void> show(QWidget* context);
    static QCoro::Task<void> openWindow(QString parentWindowId);
};

// Opens the window for the "Add" button; a failure is logged.
void runDetachedProjectParameterWindow(QWidget* context);

} // namespace morvi
