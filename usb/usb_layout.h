/*
 * usb_layout.h - how the device's pipes and vendor requests map onto USB,
 * as this project's own transports see the device: the USB transport drives
 * it so, the emulated USB device presents it so, and a trace records calls
 * in these terms. A real device that differs is described in the USB
 * transport's configuration file; these are the defaults.
 */
#ifndef KAV_USB_LAYOUT_H
#define KAV_USB_LAYOUT_H

#include <stdint.h>

/* The open test ids under which the emulated device appears, and the only
 * ids the USB transport knows without configuration. */
#define KAV_USB_EMULATED_VENDOR_ID  0x1209u
#define KAV_USB_EMULATED_PRODUCT_ID 0x0001u

/* Every pipe is a bulk endpoint of this one interface. */
#define KAV_USB_INTERFACE 0

/* Pipe n (PIPE_STATUS_IN ... PIPE_IIC_OUT of kavusb20.h) is bulk endpoint
 * KAV_USB_PIPE_ENDPOINTS[n]: pipes 0, 2, 4 are IN 0x81, 0x82, 0x83 and
 * pipes 1, 3, 5 are OUT 0x01, 0x02, 0x03. */
#define KAV_USB_PIPE_COUNT 6
static const uint8_t KAV_USB_PIPE_ENDPOINTS[KAV_USB_PIPE_COUNT] = {0x81, 0x01, 0x82, 0x02, 0x83, 0x03};

/* Ex_Vender_ScanOrPrint(request, value): a vendor control OUT transfer with
 * no data stage, bRequest = request, wValue = value, wIndex 0. */
#define KAV_USB_VENDOR_OUT_TYPE 0x40u
/* Ex_Vender_Read(&byte): a vendor control IN transfer of one byte. */
#define KAV_USB_VENDOR_IN_TYPE  0xC0u
#define KAV_USB_STATUS_REQUEST  0x01u
#define KAV_USB_STATUS_LENGTH   1u

#endif /* KAV_USB_LAYOUT_H */
