#include "gui/ProxyTableModel.h"

#include "gui/GbkText.h"
#include "tester/ListText.h"
#include "tester/Ordering.h"

namespace gui {

namespace {

constexpr int kLocationColumn = 4; // 0-based: "地址"

} // namespace

ProxyTableModel::ProxyTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int ProxyTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_listed ? 0 : static_cast<int>(m_rows.size());
}

int ProxyTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ProxyTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= tester::kListColumns)
        return {};
    const QString& text = m_texts[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    if (role == Qt::DisplayRole)
        return text;
    if (role == Qt::ToolTipRole && index.column() == kLocationColumn && !text.isEmpty())
        return text;
    return {};
}

QVariant ProxyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return FromGbk(tester::ColumnCaption(section + 1, m_sortColumn, m_sortDirection));
}

void ProxyTableModel::clear()
{
    beginResetModel();
    m_rows = {};
    m_sortColumn = 0;
    m_sortDirection = 0;
    m_listed = false;
    refreshTexts();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

void ProxyTableModel::setResults(const tester::ResultTable& rows, std::int32_t sortColumn, std::int32_t sortDirection)
{
    m_rows = rows;
    m_sortColumn = sortColumn;
    m_sortDirection = sortDirection;
    fill();
}

void ProxyTableModel::setRows(const tester::ResultTable& rows)
{
    m_rows = rows;
    fill();
}

void ProxyTableModel::fill()
{
    beginResetModel();
    m_listed = true;
    refreshTexts();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

void ProxyTableModel::columnClicked(int column)
{
    if (column < 1 || column > tester::kListColumns)
        return;
    if (column == m_sortColumn) {
        m_sortDirection = m_sortDirection == 0 ? 1 : 0;
    } else {
        m_sortColumn = column;
        m_sortDirection = 0;
    }
    tester::SortProxies(m_rows.data(), static_cast<std::int32_t>(m_rows.size()), m_sortColumn, m_sortDirection == 0);
    fill();
}

QString ProxyTableModel::addressAndPort(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const auto& texts = m_texts[static_cast<std::size_t>(row)];
    return texts[0] + QLatin1Char(':') + texts[1];
}

QStringList ProxyTableModel::connectedAddresses() const
{
    QStringList addresses;
    for (int row = 0; row < rowCount(); ++row)
        if (m_rows[static_cast<std::size_t>(row)].status == tester::psConnected)
            addresses << addressAndPort(row);
    return addresses;
}

void ProxyTableModel::refreshTexts()
{
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const auto cells = tester::ListCells(m_rows[row]);
        for (std::size_t c = 0; c < cells.size(); ++c)
            m_texts[row][c] = FromGbk(cells[c]);
    }
}

} // namespace gui
