"""The Kav4600u image-capture device from Python.

A thin layer over the installed C library (libKav4600u.so.2, Kav4600u.dll),
found by the system's loader, with the library's 26 operations under Python
names. Failures raise an exception named after the library's result code
(``NoAckError`` for RC_NO_ACK, all subclasses of ``ResultCodeError``; the
names without ``Error``, such as ``NoAck``, remain as aliases), and every
exception of the package derives from ``Kav4600uError``. Success returns
values. Images come as numpy uint8 arrays of shape (height, width)
when numpy is installed, else as bytearrays::

    import kav4600u

    record = kav4600u.init()
    image = kav4600u.capture(640, 480)
    print(record.device_type, image.mean())

==========================  ==========================================
C operation                 Python
==========================  ==========================================
Kavro_InitKavro46           init()
Kavro_GetModelVersion       model_version(extra_length=0)
Kavro_GetSetupInfo          read_setup_block(length=11)
Kavro_PutSetupInfo          write_setup_block(data)
Kavro_GetProductInfo        read_product_block(length)
Kavro_PutProductInfo        write_product_block(data) (always UnsupportedError)
Kavro_GetUserProductInfo    read_user_product_block(length)
Kavro_PutUserProductInfo    write_user_product_block(data)
Kavro_SetWatchdog           watchdog(value)
Kavro_CheckKey              key()
Kavro_ControlLED_OnOff      led(value)
Kavro_GetIICData            iic_read(parameter)
Kavro_SetIICData            iic_write(data)
Kavro_GetPLImageSize        pl_image_size()
Kavro_SetPLImageSize        set_pl_image_size(size)
Kavro_ResetDevice           reset()
Kavro_RecImageFromDevice    capture(w, h) / capture_into(buffer)
Kavro_RecPLImageFromDevice  the same with mode="pl"
Kavro_GetMutexHandle        device_lock(), mutex_handle()
Kavro_SendCommand           send_command(command, parameter, length)
Kavro_RecExeResult          receive_result()
Kavro_FpSendCommand         exchange(command, parameter)
Kavro_SendDataToDevice      send_data(data)
Kavro_RecDataFromDevice     receive_data(length)
Kavro_FpSendDataToDevice    exchange_send(command, parameter, data)
Kavro_FpRecDataFromDevice   exchange_receive(command, parameter, length)
==========================  ==========================================
"""

from .blocks import (
    SETUP_BLOCK_SIZE,
    read_product_block,
    read_setup_block,
    read_user_product_block,
    write_product_block,
    write_setup_block,
    write_user_product_block,
)
from .controls import iic_read, iic_write, key, led, pl_image_size, reset, set_pl_image_size, watchdog
from .errors import (
    RC_BAD_ARGUMENT,
    RC_BAD_STATUS,
    RC_FAILED,
    RC_NO_ACK,
    RC_NO_MEMORY,
    RC_NO_RESULT,
    RC_NO_TRANSPORT,
    RC_READ_FAILED,
    RC_SEND_FAILED,
    RC_STATUS_READ_FAILED,
    RC_SUCCESS,
    RC_UNSUPPORTED,
    RC_WRITE_FAILED,
    RESULT_CODES,
    BadArgument,
    BadArgumentError,
    BadStatus,
    BadStatusError,
    Failed,
    FailedError,
    Kav4600uError,
    LibraryNotFoundError,
    NoAck,
    NoAckError,
    NoMemory,
    NoMemoryError,
    NoResult,
    NoResultError,
    NoTransport,
    NoTransportError,
    NotInitialisedError,
    PngUnavailableError,
    ReadFailed,
    ReadFailedError,
    ResultCodeError,
    SendFailed,
    SendFailedError,
    StatusReadFailed,
    StatusReadFailedError,
    Unsupported,
    UnsupportedError,
    WriteFailed,
    WriteFailedError,
)
from .image import CaptureMode, capture, capture_into
from .imagefile import encode_image, save_image
from .info import MODEL_INFO_SIZE, ModelInfo, init, model_version
from .lock import DeviceLock, device_lock, mutex_handle
from .raw import (
    Result,
    exchange,
    exchange_receive,
    exchange_send,
    receive_data,
    receive_result,
    send_command,
    send_data,
)

__version__ = "2.0.0"

__all__ = [
    "BadArgument",
    "BadArgumentError",
    "BadStatus",
    "BadStatusError",
    "CaptureMode",
    "DeviceLock",
    "Failed",
    "FailedError",
    "Kav4600uError",
    "LibraryNotFoundError",
    "MODEL_INFO_SIZE",
    "ModelInfo",
    "NoAck",
    "NoAckError",
    "NoMemory",
    "NoMemoryError",
    "NoResult",
    "NoResultError",
    "NoTransport",
    "NoTransportError",
    "NotInitialisedError",
    "PngUnavailableError",
    "RC_BAD_ARGUMENT",
    "RC_BAD_STATUS",
    "RC_FAILED",
    "RC_NO_ACK",
    "RC_NO_MEMORY",
    "RC_NO_RESULT",
    "RC_NO_TRANSPORT",
    "RC_READ_FAILED",
    "RC_SEND_FAILED",
    "RC_STATUS_READ_FAILED",
    "RC_SUCCESS",
    "RC_UNSUPPORTED",
    "RC_WRITE_FAILED",
    "RESULT_CODES",
    "ReadFailed",
    "ReadFailedError",
    "Result",
    "ResultCodeError",
    "SETUP_BLOCK_SIZE",
    "SendFailed",
    "SendFailedError",
    "StatusReadFailed",
    "StatusReadFailedError",
    "Unsupported",
    "UnsupportedError",
    "WriteFailed",
    "WriteFailedError",
    "capture",
    "capture_into",
    "device_lock",
    "encode_image",
    "exchange",
    "exchange_receive",
    "exchange_send",
    "iic_read",
    "iic_write",
    "init",
    "key",
    "led",
    "model_version",
    "mutex_handle",
    "pl_image_size",
    "read_product_block",
    "read_setup_block",
    "read_user_product_block",
    "receive_data",
    "receive_result",
    "reset",
    "save_image",
    "send_command",
    "send_data",
    "set_pl_image_size",
    "watchdog",
    "write_product_block",
    "write_setup_block",
    "write_user_product_block",
]
