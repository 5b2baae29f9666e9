#pragma once

#include "fuzz/FuzzInput.h"
#include "shmem/SHMemCodec.h"
#include "shmem/SHMemRules.h"
#include "shmem/SHMemTableFile.h"

// What the shared memory window does with the rows of a table file it loads: it decodes a read
// row from the image, and checks and encodes a write row before it sends it.
inline void UseShmemRows(const SHMemTableFile::Rows &Table)
{
    static const QByteArray image = [] {
        QByteArray bytes(SHMem::ImageSize, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + 3);
        return bytes;
    }();
    const QLocale locale(QStringLiteral("de_DE"));
    int number = 0;
    for (QStringList row : Table.mid(1, 64)) {
        ++number;
        while (row.size() < SHMem::WriteColumnCount)
            row << QString();
        const qint64 address = SHMem::WholeNumber(row[SHMem::ColAddress], locale);
        const qint64 size = SHMem::WholeNumber(row[SHMem::ColSize], locale);
        const bool big = SHMem::IsBigEndian(row[SHMem::ColEndian]);
        const QString &type = row[SHMem::ColType];
        (void)SHMem::DecodeVariable(type, address, size, big, image, locale);
        (void)SHMem::RefreshedReadValue(row, image, 100, 200, locale);
        (void)SHMem::RefreshedReadValue(row, image, 0, 0, locale);
        (void)SHMem::ReadCellEditable(row, SHMem::ColSize);
        (void)SHMem::WriteRowComplete(row);
        const QString &value = row[SHMem::ColValue];
        if (address < 0 || size < 0)
            continue; // the window sends nothing for a row without both numbers
        if (SHMem::WriteRangeError(number, type, address, size, value).isEmpty()) {
            const QByteArray bytes = SHMem::EncodeValue(type, size, value, big, locale);
            FuzzInput::Expect(address >= 0 && address + bytes.size() <= SHMem::RangeEnd,
                              "a write reaches beyond the image");
            (void)SHMem::WriteDatagram(SHMem::HardwareAddressBytes(row[SHMem::ColName]),
                                       quint16(address), bytes);
        }
    }
}
