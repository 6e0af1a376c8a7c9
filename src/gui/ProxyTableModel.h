// The window's result rows and their order, shown by the proxy list: the one owner of the table
// that the read fills, the column clicks reorder and the copy commands read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include <QHash>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "tester/CheckedRow.h"
#include "tester/ListText.h"
#include "tester/ProxyEntry.h"
#include "tester/ReadCommand.h"

namespace gui {

class ProxyTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The five captioned columns and the blank sixth one.
    static constexpr int kColumns = 6;
    // With the verify columns: the check's time, anonymity and exit location before the blank one.
    static constexpr int kVerifyColumns = tester::kCheckedListColumns + 1;

    explicit ProxyTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the row's list texts. Tool tip: the whole location (and exit location), which the
    // view may cut short.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The rows' proxy entries, zeros past the listed ones of a verified read.
    tester::ResultTable rows() const;
    std::span<const tester::CheckedRow> checkedRows() const { return { m_rows.data(), m_count }; }
    std::int32_t sortColumn() const { return m_sortColumn; }
    std::int32_t sortDirection() const { return m_sortDirection; }
    // Whether the rows came from a verified read.
    bool verified() const { return m_verified; }

    // Shows the three verify columns or not; the rows stay.
    void setVerifyColumns(bool shown);
    bool verifyColumns() const { return m_verifyColumns; }
    // Shows "复查", the age of each row's last pass, after them (before the blank column), or not.
    void setRecheckColumn(bool shown);
    bool recheckColumn() const { return m_recheckColumn; }
    // The column's 0-based index while it shows, else -1.
    int recheckColumnIndex() const;
    // The clock of the ages, in milliseconds; the system's by default.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The ages have moved on: repaints their column.
    void refreshAges();

    // Re-check failures in a row of each listed row, in list order.
    std::vector<std::int32_t> recheckFailures() const;
    // Takes what a re-check of sent (the listed rows as they were sent) came to: each row, found by
    // its address and port wherever an order has moved it, takes its new state, its replacement
    // included. Rows no longer listed are passed over.
    void applyRecheck(std::span<const tester::CheckedRow> sent, const tester::RecheckResult& result);

    // Zero rows, no order, nothing listed: start-up.
    void clear();
    // The same, and a column click then lists nothing: a verified read until it has its rows.
    void clearListed();
    // Takes a read's ten rows in their order and lists them.
    void setResults(const tester::ResultTable& rows, std::int32_t sortColumn, std::int32_t sortDirection);
    // Takes a verified read's rows (those that passed, 0 to 10) in their order and lists them.
    void setVerifiedResults(
        std::span<const tester::CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection);
    // Replaces the rows with ten unverified ones, keeps the order state, lists them.
    void setRows(const tester::ResultTable& rows);
    // Lists the rows as they are (all ten after an unverified read), with the current captions.
    void fill();
    // A click on list column 1..5 (or 6..8 while the verify columns show): the same column turns
    // its direction, another starts ascending; then the rows are ordered by it and listed. Other
    // columns change nothing.
    void columnClicked(int column);

    // "ip:port" of a listed row.
    QString addressAndPort(int row) const;
    // "ip:port" of every listed row that connected, in list order.
    QStringList connectedAddresses() const;

private:
    int textColumns() const;
    static quint64 keyOf(const tester::ProxyEntry& entry);
    // Rows listed now passed now: verified rows, or rows that connected.
    void markPassed();
    QString ageText(std::size_t row) const;
    void takeEntries(const tester::ResultTable& rows);
    void refreshTexts();
    void listed(std::size_t count);

    std::array<tester::CheckedRow, tester::kResultRows> m_rows {};
    std::size_t m_count = 0; // rows listed
    std::size_t m_fillCount = tester::kResultRows; // rows fill() lists
    std::int32_t m_sortColumn = 0;
    std::int32_t m_sortDirection = 0;
    bool m_verified = false;
    bool m_verifyColumns = false;
    bool m_recheckColumn = false;
    std::function<qint64()> m_clock;
    QHash<quint64, qint64> m_passedAt; // by address and port: when the row last passed
    QHash<quint64, std::int32_t> m_failures; // by address and port: re-checks failed in a row
    // The rows' cell texts, converted once per change rather than at every paint.
    std::array<std::array<QString, tester::kCheckedListColumns>, tester::kResultRows> m_texts;
};

} // namespace gui
