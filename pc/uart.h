// 8250/16450/16550/16550A UART model on the port bus, its IRQ line on the 8259
// gated by OUT2, and its wire side. COM1-COM4 sit at 3F8h/IRQ4, 2F8h/IRQ3,
// 3E8h/IRQ4, 2E8h/IRQ3 unless a binding places one elsewhere.
#pragma once
#include <cstdint>

#include "pc/wire.h"

namespace pc {

enum class uart_chip { ns16550a, ns16550_broken_fifo, ns16450, ns8250 };

// The standard COM ports, COM1 first: base and IRQ.
struct com_port_address {
  uint16_t base;
  uint8_t irq;
};
constexpr int COM_PORT_COUNT = 4;
constexpr com_port_address COM_PORTS[COM_PORT_COUNT] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// Register offsets from the base (hardware names, DLAB noted).
constexpr uint16_t UART_RBR = 0;  // read, DLAB=0
constexpr uint16_t UART_THR = 0;  // write, DLAB=0
constexpr uint16_t UART_DLL = 0;  // DLAB=1
constexpr uint16_t UART_IER = 1;  // DLAB=0
constexpr uint16_t UART_DLM = 1;  // DLAB=1
constexpr uint16_t UART_IIR = 2;  // read
constexpr uint16_t UART_FCR = 2;  // write
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;
constexpr uint16_t UART_MSR = 6;
constexpr uint16_t UART_SCR = 7;

constexpr uint8_t UART_IER_RDI = 0x01;
constexpr uint8_t UART_IER_THRI = 0x02;
constexpr uint8_t UART_IER_RLSI = 0x04;
constexpr uint8_t UART_IER_MSI = 0x08;
constexpr uint8_t UART_IER_ZERO = 0xF0;  // bits 7-4 read 0 on every UART (DLM too, at standard speeds)

constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_MSI = 0x00;
constexpr uint8_t UART_IIR_THRI = 0x02;
constexpr uint8_t UART_IIR_RDI = 0x04;
constexpr uint8_t UART_IIR_RLSI = 0x06;
constexpr uint8_t UART_IIR_TIMEOUT = 0x0C;
constexpr uint8_t UART_IIR_ID = 0x06;    // the cause; the FIFO time-out reads as RDI under it
constexpr uint8_t UART_IIR_ZERO = 0x30;  // bits 5-4 read 0 on every UART
// The FIFO bits as this model and the door read them: bit 7 for a FIFO that is on
// and works, bit 6 alone for a 16550 whose FIFO fails. Real chips set them
// otherwise: a 16550A with its FIFO on reads both (C0h), the first 16550, whose
// FIFO is unusable, bit 7 alone (80h).
constexpr uint8_t UART_IIR_FIFO_ON = 0x80;
constexpr uint8_t UART_IIR_FIFO_BROKEN = 0x40;

constexpr uint8_t UART_FCR_ENABLE = 0x01;
constexpr uint8_t UART_FCR_CLEAR_RCVR = 0x02;
constexpr uint8_t UART_FCR_CLEAR_XMIT = 0x04;
constexpr uint8_t UART_FCR_R_TRIG_14 = 0xC0;  // receive interrupt at 14 bytes

constexpr uint8_t UART_LCR_DLAB = 0x80;

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;
constexpr uint8_t UART_MCR_LOOP = 0x10;

constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_OE = 0x02;
constexpr uint8_t UART_LSR_PE = 0x04;
constexpr uint8_t UART_LSR_FE = 0x08;
constexpr uint8_t UART_LSR_BI = 0x10;
constexpr uint8_t UART_LSR_ERRORS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;
constexpr uint8_t UART_LSR_THRE = 0x20;
constexpr uint8_t UART_LSR_TEMT = 0x40;

constexpr uint8_t UART_MSR_DCTS = 0x01;
constexpr uint8_t UART_MSR_DDSR = 0x02;
constexpr uint8_t UART_MSR_TERI = 0x04;
constexpr uint8_t UART_MSR_DDCD = 0x08;
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_RI = 0x40;
constexpr uint8_t UART_MSR_DCD = 0x80;

// Places a UART for COM port n (1-4) at base/irq with the given wire (which may be
// absent: then DCD, DSR, CTS are off and output goes nowhere). Replaces an earlier one.
void uart_attach(int com, uint16_t base, int irq, uart_chip chip, const wire& w);
void uart_detach_all();

}  // namespace pc
