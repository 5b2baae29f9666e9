// The slave's MBAP framing and request handler against a plain model of its rules.
//
// Input: two bytes of the first register and two of the last (each taken modulo 4096, the
// page's range, and put in order), one byte of the unit id, one byte whose low bit is the base
// register; the rest is what masters send on one connection. The stream is cut into frames as
// the server cuts it, every frame is answered, and each cut, each answer and the registers
// afterwards must equal the model's.
#include "fuzz/FuzzInput.h"
#include "modbus/ModbusBytes.h"
#include "modbus/SlaveRegisters.h"
#include "modbus/SlaveRequestHandler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int BigEndian(const std::vector<quint8> &b, size_t at)
{
    return (b[at] << 8) | b[at + 1];
}

// The slave's rules, written out plainly: unit and protocol first (4), then the function (1),
// the request's length, quantity and byte count (3), then the addresses (2).
struct Model
{
    int First = 0, Last = 0, Base = 0;
    quint8 Unit = 0;
    std::vector<quint16> Values; // register First + i at i

    quint16 &Register(int r) { return Values[size_t(r - First)]; }

    // The length of the frame at the start of Stream: 0 while incomplete, -1 for an impossible
    // length field.
    static int Cut(const std::vector<quint8> &Stream, size_t At)
    {
        if (Stream.size() - At < 6)
            return 0;
        const int length = BigEndian(Stream, At + 4);
        if (length < 2 || length > 254)
            return -1;
        return 6 + length;
    }

    std::vector<quint8> Answer(const std::vector<quint8> &F)
    {
        const quint8 unit = F[6];
        const quint8 function = F[7];
        const std::vector<quint8> pdu(F.begin() + 7, F.end());
        const auto frame = [&](const std::vector<quint8> &p) {
            std::vector<quint8> out{F[0],
                                    F[1],
                                    0,
                                    0,
                                    static_cast<quint8>((p.size() + 1) >> 8),
                                    static_cast<quint8>(p.size() + 1),
                                    unit};
            out.insert(out.end(), p.begin(), p.end());
            return out;
        };
        const auto exception = [&](quint8 code) {
            return frame({static_cast<quint8>(function | 0x80), code});
        };
        const auto inside = [&](int address, int count) {
            return address + Base >= First && address + Base + count - 1 <= Last;
        };
        if (BigEndian(F, 2) != 0 || unit != Unit)
            return exception(4);
        if (function == 1 || function == 2 || function == 3 || function == 4) {
            if (pdu.size() != 5)
                return exception(3);
            const int address = BigEndian(pdu, 1), count = BigEndian(pdu, 3);
            if (count < 1 || count > (function <= 2 ? 2000 : 125))
                return exception(3);
            if (!inside(address, count))
                return exception(2);
            std::vector<quint8> p{function};
            if (function <= 2) {
                p.push_back(static_cast<quint8>((count + 7) / 8));
                p.resize(p.size() + (count + 7) / 8, 0);
            } else {
                p.push_back(static_cast<quint8>(2 * count));
                for (int i = 0; i < count; ++i) {
                    const quint16 v = function == 3 ? Register(address + Base + i) : 0;
                    p.push_back(static_cast<quint8>(v >> 8));
                    p.push_back(static_cast<quint8>(v));
                }
            }
            return frame(p);
        }
        if (function == 5 || function == 6) {
            if (pdu.size() != 5)
                return exception(3);
            const int address = BigEndian(pdu, 1);
            if (!inside(address, 1))
                return exception(2);
            Register(address + Base) = static_cast<quint16>(BigEndian(pdu, 3));
            return frame(pdu);
        }
        if (function == 15 || function == 16) {
            if (pdu.size() < 6)
                return exception(3);
            const int address = BigEndian(pdu, 1), count = BigEndian(pdu, 3);
            const size_t bytes = pdu[5];
            const bool coils = function == 15;
            if (count < 1 || count > (coils ? 1968 : 123) ||
                bytes != static_cast<size_t>(coils ? (count + 7) / 8 : 2 * count) ||
                pdu.size() != 6 + bytes)
                return exception(3);
            if (!inside(address, count))
                return exception(2);
            for (int i = 0; !coils && i < count; ++i)
                Register(address + Base + i) = static_cast<quint16>(BigEndian(pdu, 6 + 2 * i));
            return frame(std::vector<quint8>(pdu.begin(), pdu.begin() + 5));
        }
        return exception(1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 6)
        return 0;
    const int a = ((Data[0] << 8) | Data[1]) % 4096;
    const int b = ((Data[2] << 8) | Data[3]) % 4096;
    SlaveSettings settings;
    settings.MinRegister = std::min(a, b);
    settings.MaxRegister = std::max(a, b);
    settings.UnitID = Data[4];
    settings.BaseRegister = Data[5] & 1;

    Model model;
    model.First = settings.MinRegister;
    model.Last = settings.MaxRegister;
    model.Base = settings.BaseRegister;
    model.Unit = settings.UnitID;

    TSlaveRegisters registers;
    registers.SetBounds(settings.MinRegister, settings.MaxRegister);
    model.Values.resize(size_t(model.Last - model.First + 1));
    for (int r = settings.MinRegister; r <= settings.MaxRegister; ++r) {
        const auto v = static_cast<quint16>(r * 40503u + 7);
        registers.SetSlaveRegister(r, v);
        model.Register(r) = v;
    }

    const std::vector<quint8> stream(Data + 6, Data + Size);
    size_t used = 0;
    for (;;) {
        // The server cuts from its receive buffer; a copy of the bytes left (up to the largest
        // frame) lets the address sanitizer see any read beyond them.
        const size_t left = stream.size() - used;
        const size_t visible = std::min(left, size_t(SlaveRequestHandler::MaxAduLength));
        std::unique_ptr<char[]> rest(new char[visible > 0 ? visible : 1]);
        if (visible > 0)
            std::memcpy(rest.get(), stream.data() + used, visible);
        const int length = SlaveRequestHandler::FrameLength(rest.get(), qsizetype(visible));
        FuzzInput::Expect(length == Model::Cut(stream, used), "frame length");
        if (length <= 0 || left < size_t(length))
            break;
        // The frame alone, as the handler gets it.
        std::unique_ptr<char[]> frameBytes(new char[size_t(length)]);
        std::memcpy(frameBytes.get(), rest.get(), size_t(length));
        const QByteArray answer = SlaveRequestHandler::Answer(
            QByteArray::fromRawData(frameBytes.get(), length), settings, registers);
        const std::vector<quint8> frame(stream.begin() + qsizetype(used),
                                        stream.begin() + qsizetype(used) + length);
        const std::vector<quint8> expected = model.Answer(frame);
        FuzzInput::Expect(std::vector<quint8>(answer.begin(), answer.end()) == expected,
                          "answer differs from the model's");
        used += size_t(length);
    }
    for (int r = settings.MinRegister; r <= settings.MaxRegister; ++r)
        FuzzInput::Expect(registers.GetSlaveRegister(r) == model.Register(r),
                          "register differs from the model's");
    registers.TakeChanged();
    return 0;
}
