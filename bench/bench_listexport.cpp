// The packet list at a million rows: how long the window's filter row takes to show the rows
// of a criterion, against a QSortFilterProxyModel that reads every row's text through data(),
// and how long a pcapng capture of the whole list takes to save, against the CSV export of the
// same rows.
#include "app/PacketFilterBar.h"
#include "app/uPLCVirtualize.h"
#include "receiver/CsvExport.h"
#include "receiver/PacketFilter.h"
#include "receiver/PacketListModel.h"
#include "receiver/PcapWriter.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Rows = 1000000;
constexpr double FilterGoalMs = 200;
constexpr double PcapGoalMs = 2000;

// A million rows of 64 bytes from 16 senders on four ports each, one in a hundred with a bad
// checksum, stamped a millisecond apart.
void FillList(PacketListModel &List)
{
    QByteArray payload(64, '.');
    for (int i = 0; i < Rows; ++i) {
        const int sender = i % 16;
        const QByteArray text =
            "row " + QByteArray::number(i) + " value " + QByteArray::number(i * 7 % 1000) + ' ';
        std::memcpy(payload.data(), text.constData(), static_cast<size_t>(text.size()));
        payload[60] = static_cast<char>(i % 251);
        PacketListModel::NewRow row;
        row.Data = payload.constData();
        row.Length = payload.size();
        row.Sender = QStringLiteral("10.77.0.%1").arg(sender + 2);
        row.Port = static_cast<quint16>(40001 + i % 4);
        row.Mac =
            QStringLiteral("02:5A:00:00:00:%1").arg(sender + 2, 2, 16, QLatin1Char('0')).toUpper();
        row.CrcOk = i % 100 != 0;
        row.TimeMs = 1733980800000 + i;
        row.ArrivedUs = row.TimeMs * 1000 + i % 1000;
        List.Append(row);
    }
    List.Publish();
}

double Ms(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto w = std::make_unique<TfrmServer>();
    w->show();
    PacketListModel &list = *w->PacketList();
    FillList(list);
    w->lv->scrollToBottom();
    QCoreApplication::processEvents();
    PacketFilterBar &bar = *w->FilterBar;

    // Each criterion typed into the window's filter row, from the unfiltered list, until the view
    // has taken the rows and repainted.
    struct Case
    {
        const char *Name;
        QLineEdit *Field;
        QString Text;
        bool BadOnly;
    };
    const Case cases[] = {
        {"sender address", bar.eFilterSender, "10.77.0.7", false},
        {"sender address and port", bar.eFilterSender, "10.77.0.7:40002", false},
        {"sender MAC", bar.eFilterSender, "02:5a:00:00:00:0c", false},
        {"contains text", bar.eFilterContains, "VALUE 99 ", false},
        {"contains hex bytes", bar.eFilterContains, "2E FA 2E", false},
        {"bad checksum only", nullptr, QString(), true},
    };
    double worstMs = 0;
    for (const Case &c : cases) {
        // The filter's own part, without the model reset and the view.
        QElapsedTimer core;
        core.start();
        PacketFilter filter({c.Field == bar.eFilterSender ? c.Text : QString(),
                             c.Field == bar.eFilterContains ? c.Text : QString(), c.BadOnly});
        std::vector<int> passed;
        filter.Select(list, 0, list.StoredRows(), passed);
        std::printf("filter %-26s %7zu rows pass the filter alone in %7.1f ms\n", c.Name,
                    passed.size(), Ms(core));

        QElapsedTimer t;
        t.start();
        if (c.Field)
            c.Field->setText(c.Text);
        if (c.BadOnly)
            bar.cbFilterBadCrc->setChecked(true);
        w->lv->repaint();
        QCoreApplication::processEvents();
        const double ms = Ms(t);
        std::printf("filter %-26s %7d rows shown in %7.1f ms\n", c.Name, list.rowCount(), ms);
        worstMs = std::max(worstMs, ms);
        QElapsedTimer back;
        back.start();
        if (c.Field)
            c.Field->clear();
        bar.cbFilterBadCrc->setChecked(false);
        QCoreApplication::processEvents();
        std::printf("filter cleared                    %7d rows shown in %7.1f ms\n",
                    list.rowCount(), Ms(back));
        worstMs = std::max(worstMs, Ms(back));
    }

    // The same sender criterion through a proxy model reading the sender column's text.
    double proxyMs = 0;
    {
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&list);
        proxy.setFilterKeyColumn(PacketListModel::ColSender);
        proxy.rowCount();
        QElapsedTimer t;
        t.start();
        proxy.setFilterFixedString(QStringLiteral("10.77.0.7"));
        const int shown = proxy.rowCount();
        proxyMs = Ms(t);
        std::printf("proxy model sender address         %7d rows shown in %7.1f ms\n", shown,
                    proxyMs);
    }

    // The whole list saved as a capture and as CSV.
    double pcapMs = 0;
    double csvMs = 0;
    {
        QTemporaryDir dir;
        const PcapWriter::Destination to{"10.77.0.1", 58000, "02:AA:BB:CC:DD:EE"};
        QElapsedTimer t;
        t.start();
        const bool pcapSaved = PcapWriter::Save(list, dir.filePath("list.pcapng"), to);
        pcapMs = Ms(t);
        t.restart();
        const bool csvSaved = CsvExport::SaveListToCsv(list, dir.filePath("list.csv"), ";", true);
        csvMs = Ms(t);
        std::printf("pcap: %d rows %s in %.0f ms (goal %.0f); csv: %s in %.0f ms\n", Rows,
                    pcapSaved ? "saved" : "NOT SAVED", pcapMs, PcapGoalMs,
                    csvSaved ? "saved" : "NOT SAVED", csvMs);
    }

    std::printf("filter goal: %.0f ms, worst case above\n", FilterGoalMs);
    std::printf("receiver_filter_ms_1m_rows: %.1f\n", worstMs);
    std::printf("receiver_filter_proxy_ms_1m_rows: %.1f\n", proxyMs);
    std::printf("receiver_pcap_write_ms_1m_rows: %.0f\n", pcapMs);
    std::printf("receiver_csv_write_ms_1m_rows: %.0f\n", csvMs);
    return 0;
}
