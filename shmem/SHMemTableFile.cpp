/*
 * Reads and writes a table, title row first, either as CSV or as the program's own tab-separated
 * cell format. Both writers produce UTF-8 with CRLF line ends. Both readers decode through
 * Decoded, which falls back to Latin-1. Load and Save pick the format from their Format argument,
 * which FormatFor derives from the file name.
 */
#include "shmem/SHMemTableFile.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <QFile>
#include <QStringDecoder>

namespace SHMemTableFile {

namespace {

// This is the first line of every cell file; FromCells refuses a file whose first line differs.
constexpr const char *CellsHeader = "Velox cell file 1";
// Tables of tens of rows make files of a few kilobytes; a file far beyond that is no table.
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

QString Decoded(const QByteArray &Data)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The UTF-8 decode is strict: any invalid sequence makes the whole file read as Latin-1
    // instead, so single-byte files still load.
    QString text = utf8(Data);
    if (utf8.hasError())
        return QString::fromLatin1(Data);
    // A leading byte order mark is dropped so that the first cell, or the cell file header,
    // compares equal.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString CsvCell(const QString &Cell)
{
    // Only cells with a comma, quote or line break are quoted, and inner quotes are doubled, so
    // a"b becomes "a""b".
    if (!Cell.contains(QLatin1Char(',')) && !Cell.contains(QLatin1Char('"')) &&
        !Cell.contains(QLatin1Char('\n')) && !Cell.contains(QLatin1Char('\r')))
        return Cell;
    QString quoted = Cell;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Escaping tabs and line breaks keeps each row on one line, with tabs used only as separators. The
// backslash escapes itself so that FromCells can undo the escaping.
QString EscapedCell(const QString &Cell)
{
    QString out;
    out.reserve(Cell.size());
    for (const QChar c : Cell) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QStringList Lines(const QString &Text)
{
    QStringList lines = Text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the break after the last line
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

} // namespace

Format FormatFor(const QString &FileName)
{
    // The comparison is case-sensitive: only names ending in upper-case ".CSV" are CSV, and every
    // other name, ".csv" included, is a cell file.
    return FileName.endsWith(QLatin1String(".CSV"), Qt::CaseSensitive) ? Format::Csv
                                                                       : Format::Cells;
}

QByteArray ToCsv(const Rows &Table)
{
    QString text;
    for (const QStringList &row : Table) {
        QStringList cells;
        cells.reserve(row.size());
        for (const QString &c : row)
            cells << CsvCell(c);
        text += cells.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    return text.toUtf8();
}

Rows FromCsv(const QByteArray &Data)
{
    const QString text = Decoded(Data);
    Rows table;
    QStringList row;
    QString cell;
    bool quoted = false;     // inside a quoted cell
    bool rowStarted = false; // the current line holds anything
    const qsizetype n = text.size();
    // This loop is a state machine over characters: quoted tracks an open quoted cell, and
    // rowStarted tracks whether anything since the last line break should produce a row. For
    // example, a,"b,""c""" gives the cells a and b,"c".
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        // A quote opens quoting even in the middle of a cell, and text after the closing quote
        // joins the same cell.
        if (c == QLatin1Char('"')) {
            quoted = true;
            rowStarted = true;
        } else if (c == QLatin1Char(',')) {
            row << cell;
            cell.clear();
            rowStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one break, and a lone CR or LF also ends the row; an empty line
            // makes a row with one empty cell.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            row << cell;
            table << row;
            row.clear();
            cell.clear();
            rowStarted = false;
        } else {
            cell += c;
            rowStarted = true;
        }
    }
    // A quote left open runs to the end of the file, as spreadsheets read it: nothing is lost.
    if (rowStarted || quoted) {
        row << cell;
        table << row;
    }
    return table;
}

QByteArray ToCells(const Rows &Table)
{
    // The header line comes first, then one line per row, title row included.
    QString text = QLatin1String(CellsHeader) + QLatin1String("\r\n");
    for (const QStringList &row : Table) {
        QStringList cells;
        cells.reserve(row.size());
        for (const QString &c : row)
            cells << EscapedCell(c);
        text += cells.join(QLatin1Char('\t')) + QLatin1String("\r\n");
    }
    return text.toUtf8();
}

std::optional<Rows> FromCells(const QByteArray &Data, QString *Error)
{
    QStringList lines = Lines(Decoded(Data));
    if (lines.isEmpty() || lines.first() != QLatin1String(CellsHeader)) {
        if (Error)
            *Error = QStringLiteral("it is not a table file of this program");
        return std::nullopt;
    }
    lines.removeFirst();
    Rows table;
    table.reserve(lines.size());
    for (const QString &line : lines) {
        QStringList row;
        QString cell;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            if (c == QLatin1Char('\t')) {
                row << cell;
                cell.clear();
                continue;
            }
            if (c != QLatin1Char('\\')) {
                cell += c;
                continue;
            }
            // A backslash at the end of a line reads as a null character and lands in the error
            // branch, as does any unknown letter after a backslash.
            const QChar e = i + 1 < line.size() ? line[++i] : QChar();
            switch (e.unicode()) {
            case '\\':
                cell += QLatin1Char('\\');
                break;
            case 't':
                cell += QLatin1Char('\t');
                break;
            case 'n':
                cell += QLatin1Char('\n');
                break;
            case 'r':
                cell += QLatin1Char('\r');
                break;
            default:
                if (Error)
                    *Error = QStringLiteral("row %1 holds a broken escape").arg(table.size() + 1);
                return std::nullopt;
            }
        }
        row << cell;
        table << row;
    }
    return table;
}

bool Save(const QString &FileName, Format Kind, const Rows &Table, QString *Error)
{
    // WriteFileAtomically does the writing; this function returns its result and passes Error
    // through.
    return WriteFileAtomically(FileName, Kind == Format::Csv ? ToCsv(Table) : ToCells(Table),
                               Error);
}

std::optional<Rows> Load(const QString &FileName, Format Kind, QString *Error)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (Error)
            *Error = file.errorString();
        return std::nullopt;
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > MaxFileBytes) {
        if (Error)
            *Error = QStringLiteral("it is too large for a table (%1 bytes)").arg(file.size());
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (Error)
            *Error = file.errorString();
        return std::nullopt;
    }
    // Reading CSV cannot fail once the bytes are in; only the cell format can refuse a file.
    if (Kind == Format::Csv)
        return FromCsv(data);
    return FromCells(data, Error);
}

bool IsEmpty(const Rows &Table)
{
    // Row 0 is the title row and is ignored, so a table holding only its titles counts as empty.
    for (qsizetype r = 1; r < Table.size(); ++r)
        for (const QString &cell : Table.at(r))
            if (!cell.isEmpty())
                return false;
    return true;
}

QString StoredTablesFolder()
{
    return Folders::CommonAppData() + QStringLiteral("/BRTallyport/Data");
}

} // namespace SHMemTableFile
