// The window's ten result rows and their order, shown by the proxy list: the one owner of the table
// that the read fills, the column clicks reorder and the copy commands read.
#pragma once

#include <array>
#include <cstdint>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "tester/ProxyEntry.h"

namespace gui {

class ProxyTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The five captioned columns and the blank sixth one.
    static constexpr int kColumns = 6;

    explicit ProxyTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the row's list texts. Tool tip: the whole location on column 5, which the view may
    // cut short.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const tester::ResultTable& rows() const { return m_rows; }
    std::int32_t sortColumn() const { return m_sortColumn; }
    std::int32_t sortDirection() const { return m_sortDirection; }
    // Whether the rows are listed; the list stays empty from start-up until the first fill.
    bool listed() const { return m_listed; }

    // Zero rows, no order, nothing listed: start-up and the start of every read.
    void clear();
    // Takes a read's rows in their order and lists them.
    void setResults(const tester::ResultTable& rows, std::int32_t sortColumn, std::int32_t sortDirection);
    // Replaces the rows, keeps the order state, lists them.
    void setRows(const tester::ResultTable& rows);
    // Lists the rows as they are, with the captions of the current order.
    void fill();
    // A click on list column 1..5: the same column turns its direction, another starts ascending;
    // then the rows are ordered by it and listed. Other columns change nothing.
    void columnClicked(int column);

    // "ip:port" of a listed row.
    QString addressAndPort(int row) const;
    // "ip:port" of every listed row that connected, in list order.
    QStringList connectedAddresses() const;

private:
    void refreshTexts();

    tester::ResultTable m_rows {};
    std::int32_t m_sortColumn = 0;
    std::int32_t m_sortDirection = 0;
    bool m_listed = false;
    // The rows' cell texts, converted once per change rather than at every paint.
    std::array<std::array<QString, kColumns - 1>, tester::kResultRows> m_texts;
};

} // namespace gui
