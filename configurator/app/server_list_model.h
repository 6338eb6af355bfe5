// The server list as a table model over the document's records: five columns (Column), headings
// centred. The widget never holds
// the truth: refresh() rereads the document after every command.
#pragma once

#include <QAbstractTableModel>

#include "configurator/app/server_document.h"

namespace vexor::app {

class ServerListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Left to right: an empty narrow one, "Model", "IP Address", "MAC Address", "Status".
    enum Column : int { MarkerColumn, ModelColumn, AddressColumn, MacColumn, StatusColumn };

    explicit ServerListModel(const ServerDocument& document, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The widths of the columns in pixels.
    static int columnWidth(int column);
    // Rereads the whole document (its rows may have been replaced).
    void refresh();

private:
    const ServerDocument& document_;
};

}  // namespace vexor::app
