/*
 * Shows the document as a flat, read-only table. Rows come straight from the document by index,
 * each cell is derived text, and nothing is cached, so refresh() only has to signal a reset for
 * the view to reread everything.
 */
#include "configurator/app/server_list_model.h"

#include "configurator/protocol/model_table.h"

namespace vexor::app {
namespace {

struct Column {
    const char* heading;
    int width;
};
// In the order of ServerListModel::Column.
constexpr Column kColumns[] = {
    {"", 10}, {"Model", 70}, {"IP Address", 120}, {"MAC Address", 120}, {"Status", 110}};
// Keeps the table's length in step with the Column enum, so a column added to one but not the
// other fails to compile.
static_assert(std::size(kColumns) == ServerListModel::StatusColumn + 1);

}  // namespace

ServerListModel::ServerListModel(const ServerDocument& document, QObject* parent)
    : QAbstractTableModel(parent), document_(document) {}

int ServerListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would ask for child rows; the table is flat, so the answer is zero.
    return parent.isValid() ? 0 : static_cast<int>(document_.size());
}

int ServerListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    const RecordPtr r = document_.at(static_cast<std::size_t>(index.row()));
    // at() returns nullptr for an out-of-range row, which gives an empty value; roles other than
    // display also stay empty.
    if (!r || role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case ModelColumn:
            return QString::fromLatin1(modelLabel(r->model));
        case AddressColumn:
            return QString::fromStdString(ServerDocument::listAddressText(*r));
        case MacColumn:
            return QString::fromStdString(ov::macText(r->mac));
        case StatusColumn:
            return QString::fromStdString(ServerDocument::statusText(*r));
        case MarkerColumn:
        default:
            return QString();
    }
}

QVariant ServerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].heading);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
}

int ServerListModel::columnWidth(int column) {
    // An unknown column gets width 0.
    return column >= 0 && column < static_cast<int>(std::size(kColumns)) ? kColumns[column].width
                                                                         : 0;
}

void ServerListModel::refresh() {
    // Nothing happens between the two calls because the document has already changed. The reset
    // makes attached views drop every index and reread rows, counts and cells.
    beginResetModel();
    endResetModel();
}

}  // namespace vexor::app
