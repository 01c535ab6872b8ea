// The example introduction record shared by the reader and writer tests: every field set to a
// short, distinct value. Plain data, no shared state.
#pragma once

#include "introductions/nyr_introduction.h"

namespace quorvel::testing {

inline NyrAuthorizedIntroduction example_introduction_record() {
  return NyrAuthorizedIntroduction{
      .introduction = {.schema = "quorvel-introduction-v1",
                       .introduction_id = "i1",
                       .from_seat_id = "s1",
                       .purpose = "establish-contact",
                       .issued_at_unix = 10,
                       .expires_at_unix = 20,
                       .nonce = "n1"},
      .nyr_issuer_id = "a1",
      .seat_entitlement_id = "e1",
      .signature_b64 = "sig",
  };
}

}  // namespace quorvel::testing
