#pragma once

// The service speaks the provider library's terms: its answers, playlist families, division
// names, provider outcomes and the French texts of its replies.
#include "provider/answer_builder.h"
#include "provider/divisions.h"
#include "provider/fortnite_api.h"
#include "provider/http_text.h"
#include "provider/playlists.h"
#include "provider/provider_result.h"

namespace velkor::backend {
using namespace velkor::provider;  // NOLINT(google-build-using-namespace)
}  // namespace velkor::backend
