// The source reader of the model, in asynchronous mode as Media Foundation documents it: each
// ReadSample is answered by one IMFSourceReaderCallback::OnReadSample on the reader's own thread,
// at the camera's frame rate, with what the device's scenario says; Flush cancels what is pending
// and ends with OnFlush; MJPEG native types may be read as NV12, YUY2 or I420 (the scenario's
// frames stand in for the decoder's output).
#pragma once

#include <windows.h>
// Media Foundation after windows.h.
#include <mfidl.h>
#include <mfreadwrite.h>

#include "model_objects.h"

namespace mf_model {

// MFCreateSourceReaderFromMediaSource for the model's own media sources.
HRESULT create_source_reader(IMFMediaSource* source, IMFAttributes* attributes,
                             IMFSourceReader** reader);

}  // namespace mf_model
