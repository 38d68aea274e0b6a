// The installer's own HTTP client: a GET with the installer's headers, the
// body kept in memory, progress reported per received chunk. Separate from
// the page's http_get because it streams progress, restricts protocols and
// may trust an extra test CA.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "../result.h"

namespace falavo::updater {

struct FetchOptions {
  std::string accept;
  std::string user_agent;
  std::string extra_ca_file;  // test builds only; empty otherwise
  bool https_only = true;     // also for redirects
  long timeout_seconds = 0;   // 0: no total bound (a stall still ends the transfer)
  // The body is held in memory: a larger one ends the transfer as an error.
  std::size_t max_body_bytes = std::size_t{512} << 20;
  // Called once when the body starts (the announced length, if any), then per chunk.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(std::size_t chunk_length)> on_chunk;
  const std::atomic<bool>* cancel = nullptr;
};

struct FetchResponse {
  long status = 0;
  std::string body;
};

// A transport failure is an error; any HTTP status is a response.
Result<FetchResponse> fetch(const std::string& url, const FetchOptions& options);

}  // namespace falavo::updater
