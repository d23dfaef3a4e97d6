// The PC hardware the serial driver and the tick handler work on: UART register offsets
// and bits, the 8259's ports, the interrupt vectors the door takes over.
#pragma once
#include <cstdint>

namespace uart {
constexpr uint16_t DATA = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6;
constexpr uint8_t IER_RX_TX_MODEM = 0x0B;    // received data + transmitter empty + modem
constexpr uint8_t IER_RX_LINE_MODEM = 0x0D;  // received data + line status + modem
constexpr uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
constexpr uint8_t FCR_ENABLE_TRIGGER14 = 0xC1;
constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_DCD = 0x80;
constexpr uint8_t LSR_DATA_READY = 0x01, LSR_THR_EMPTY = 0x20, LSR_ERRORS = 0x1E;
constexpr uint8_t IIR_NONE_PENDING = 0x01, IIR_CAUSE = 0x06, IIR_FIFO = 0x80;
constexpr uint8_t IIR_RX_DATA = 4, IIR_TX_EMPTY = 2, IIR_LINE_STATUS = 6, IIR_MODEM_STATUS = 0;
}  // namespace uart

namespace pic {
constexpr uint16_t COMMAND = 0x20, MASK = 0x21;
constexpr uint8_t EOI = 0x20;
}  // namespace pic

namespace vec {
constexpr uint8_t TIMER = 0x08, VIDEO = 0x10, DOS = 0x21, CTRL_BREAK = 0x23;
}

// The COM-port table used without a PORT: option.
struct ComPortEntry {
  uint16_t base;
  uint8_t irq, vector, mask;
};
constexpr ComPortEntry com_port_table[4] = {
    {0x3F8, 4, 0x0C, 0x10}, {0x2F8, 3, 0x0B, 0x08}, {0x3E8, 4, 0x0C, 0x10}, {0x2E8, 3, 0x0B, 0x08}};
