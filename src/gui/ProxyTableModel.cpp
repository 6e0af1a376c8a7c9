#include "gui/ProxyTableModel.h"

#include <QDateTime>

#include "gui/GbkText.h"
#include "gui/WindowTexts.h"
#include "tester/ListText.h"
#include "tester/Ordering.h"

namespace gui {

namespace {

// 0-based columns whose text the view may cut short.
constexpr int kLocationColumn = 4; // "地址"
constexpr int kExitLocationColumn = 7; // "出口地址"

} // namespace

ProxyTableModel::ProxyTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int ProxyTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_count);
}

int ProxyTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_verifyColumns ? kVerifyColumns : kColumns) + (m_recheckColumn ? 1 : 0);
}

int ProxyTableModel::recheckColumnIndex() const
{
    return m_recheckColumn ? textColumns() : -1;
}

int ProxyTableModel::textColumns() const
{
    return m_verifyColumns ? tester::kCheckedListColumns : tester::kListColumns;
}

QVariant ProxyTableModel::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && index.row() < rowCount() && index.column() == recheckColumnIndex()) {
        const auto row = static_cast<std::size_t>(index.row());
        if (role == Qt::DisplayRole)
            return ageText(row);
        const std::int32_t failed = m_failures.value(keyOf(m_rows[row].entry));
        if (role == Qt::ToolTipRole && failed > 0)
            return QStringLiteral("最近 %1 次复查未通过").arg(failed);
        return {};
    }
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= textColumns())
        return {};
    const QString& text = m_texts[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    if (role == Qt::DisplayRole)
        return text;
    if (role == Qt::ToolTipRole && (index.column() == kLocationColumn || index.column() == kExitLocationColumn)
        && !text.isEmpty())
        return text;
    return {};
}

QVariant ProxyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == recheckColumnIndex())
        return QStringLiteral("复查");
    if (section >= textColumns())
        return QString();
    const int column = section + 1;
    if (column <= tester::kListColumns)
        return FromGbk(tester::ColumnCaption(column, m_sortColumn, m_sortDirection));
    return VerifyColumnCaption(column) + FromGbk(tester::SortMark(column, m_sortColumn, m_sortDirection));
}

tester::ResultTable ProxyTableModel::rows() const
{
    tester::ResultTable table {};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = m_rows[i].entry;
    return table;
}

void ProxyTableModel::setVerifyColumns(bool shown)
{
    if (shown == m_verifyColumns)
        return;
    beginResetModel();
    m_verifyColumns = shown;
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void ProxyTableModel::setRecheckColumn(bool shown)
{
    if (shown == m_recheckColumn)
        return;
    beginResetModel();
    m_recheckColumn = shown;
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

quint64 ProxyTableModel::keyOf(const tester::ProxyEntry& entry)
{
    return quint64(entry.ip) << 32 | quint32(entry.port);
}

QString ProxyTableModel::ageText(std::size_t row) const
{
    const auto found = m_passedAt.constFind(keyOf(m_rows[row].entry));
    if (found == m_passedAt.constEnd())
        return QStringLiteral("-");
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    const qint64 seconds = std::max<qint64>(0, (now - *found) / 1000);
    if (seconds < 60)
        return QStringLiteral("%1秒前").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1分前").arg(seconds / 60);
    return QStringLiteral("%1时前").arg(seconds / 3600);
}

void ProxyTableModel::refreshAges()
{
    const int column = recheckColumnIndex();
    if (column >= 0 && rowCount() > 0)
        emit dataChanged(index(0, column), index(rowCount() - 1, column), { Qt::DisplayRole, Qt::ToolTipRole });
}

void ProxyTableModel::markPassed()
{
    m_passedAt.clear();
    m_failures.clear();
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    for (std::size_t i = 0; i < m_fillCount; ++i)
        if (m_verified ? m_rows[i].verify.verified : m_rows[i].entry.status == tester::psConnected)
            m_passedAt.insert(keyOf(m_rows[i].entry), now);
}

std::vector<std::int32_t> ProxyTableModel::recheckFailures() const
{
    std::vector<std::int32_t> failures;
    for (std::size_t i = 0; i < m_count; ++i)
        failures.push_back(m_failures.value(keyOf(m_rows[i].entry)));
    return failures;
}

void ProxyTableModel::applyRecheck(std::span<const tester::CheckedRow> sent, const tester::RecheckResult& result)
{
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    for (std::size_t i = 0; i < sent.size() && i < result.rows.size(); ++i) {
        const quint64 old = keyOf(sent[i].entry);
        std::size_t at = 0;
        while (at < m_count && keyOf(m_rows[at].entry) != old)
            ++at;
        if (at == m_count)
            continue;
        const quint64 now_key = keyOf(result.rows[i].entry);
        if (result.replaced[i]) {
            m_passedAt.remove(old);
            m_failures.remove(old);
        }
        m_rows[at] = result.rows[i];
        // Rows of a read without verification stay so: their verify columns say nothing.
        if (!m_verified)
            m_rows[at].verify = {};
        m_failures.insert(now_key, result.failures[i]);
        if (result.passed[i])
            m_passedAt.insert(now_key, now);
    }
    fill();
}

void ProxyTableModel::clear()
{
    m_rows = {};
    m_sortColumn = 0;
    m_sortDirection = 0;
    m_verified = false;
    m_fillCount = tester::kResultRows;
    m_passedAt.clear();
    m_failures.clear();
    listed(0);
}

void ProxyTableModel::clearListed()
{
    clear();
    m_fillCount = 0;
}

void ProxyTableModel::takeEntries(const tester::ResultTable& rows)
{
    m_rows = {};
    for (std::size_t i = 0; i < rows.size(); ++i)
        m_rows[i].entry = rows[i];
    m_verified = false;
    m_fillCount = tester::kResultRows;
}

void ProxyTableModel::setResults(const tester::ResultTable& rows, std::int32_t sortColumn, std::int32_t sortDirection)
{
    takeEntries(rows);
    m_sortColumn = sortColumn;
    m_sortDirection = sortDirection;
    markPassed();
    fill();
}

void ProxyTableModel::setVerifiedResults(
    std::span<const tester::CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection)
{
    m_rows = {};
    const std::size_t count = std::min(rows.size(), m_rows.size());
    std::copy_n(rows.begin(), count, m_rows.begin());
    m_verified = true;
    m_fillCount = count;
    m_sortColumn = sortColumn;
    m_sortDirection = sortDirection;
    markPassed();
    fill();
}

void ProxyTableModel::setRows(const tester::ResultTable& rows)
{
    takeEntries(rows);
    fill();
}

void ProxyTableModel::fill()
{
    listed(m_fillCount);
}

void ProxyTableModel::listed(std::size_t count)
{
    beginResetModel();
    m_count = count;
    refreshTexts();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void ProxyTableModel::columnClicked(int column)
{
    if (column < 1 || column > textColumns())
        return;
    if (column == m_sortColumn) {
        m_sortDirection = m_sortDirection == 0 ? 1 : 0;
    } else {
        m_sortColumn = column;
        m_sortDirection = 0;
    }
    // The rows move whole, verdicts with them; columns 1..5 order as the entries alone would.
    tester::SortCheckedRows(m_rows.data(), static_cast<std::int32_t>(m_fillCount), m_sortColumn, m_sortDirection == 0);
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
        if (m_rows[static_cast<std::size_t>(row)].entry.status == tester::psConnected)
            addresses << addressAndPort(row);
    return addresses;
}

void ProxyTableModel::refreshTexts()
{
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        auto& texts = m_texts[row];
        const auto cells = tester::ListCells(m_rows[row].entry);
        for (std::size_t c = 0; c < cells.size(); ++c)
            texts[c] = FromGbk(cells[c]);
        // Rows of a read without verification have nothing to say in the verify columns.
        const auto checked = m_verified ? VerifyCells(m_rows[row]) : std::array<QString, 3> {};
        for (std::size_t c = 0; c < checked.size(); ++c)
            texts[cells.size() + c] = checked[c];
    }
}

} // namespace gui
