#include "link/PacketCrc.h"

#include <array>
#include <cstdint>

namespace {

// The two 256-byte tables of the table-driven MODBUS routine: for each index the reflected
// polynomial 0xA001 is applied bit by bit; the first table keeps the low-order byte of the
// result, the second the high-order byte.
struct CrcTables
{
    std::array<std::uint8_t, 256> First{};
    std::array<std::uint8_t, 256> Second{};
};

constexpr CrcTables MakeTables()
{
    CrcTables t;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1U) ? (r >> 1) ^ 0xA001U : r >> 1;
        t.First[i] = static_cast<std::uint8_t>(r & 0xFFU);
        t.Second[i] = static_cast<std::uint8_t>(r >> 8);
    }
    return t;
}

constexpr CrcTables Tables = MakeTables();
static_assert(Tables.First[1] == 0xC1 && Tables.Second[1] == 0xC0);

struct CrcRegisters
{
    std::uint8_t A = 0xFF; // low-order byte of the CRC
    std::uint8_t B = 0xFF; // high-order byte of the CRC
};

CrcRegisters Run(const std::uint8_t *p, qsizetype n)
{
    CrcRegisters r;
    for (qsizetype k = 0; k < n; ++k) {
        const std::uint8_t i = p[k] ^ r.A;
        r.A = Tables.First[i] ^ r.B;
        r.B = Tables.Second[i];
    }
    return r;
}

} // namespace

void AppendCrc(QByteArray &Data)
{
    const CrcRegisters r =
        Run(reinterpret_cast<const std::uint8_t *>(Data.constData()), Data.size());
    const char trailer[2] = {static_cast<char>(r.A), static_cast<char>(r.B)};
    Data.append(trailer, 2);
}

bool VerifyCrc(const void *Buffer, qsizetype Length)
{
    if (Buffer == nullptr || Length < 2)
        return false;
    const auto *p = static_cast<const std::uint8_t *>(Buffer);
    const CrcRegisters r = Run(p, Length - 2);
    return r.A == p[Length - 2] && r.B == p[Length - 1];
}
