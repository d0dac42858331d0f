#pragma once
// The download of a new executable into kelo_updates and the check of its SHA-256 digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::update {

// The file name of a download: the last segment of the address's path without query or
// fragment; when that is empty (or "." / ".."), "kelo-{version}". Only a final path
// component is ever returned.
std::string _nombre_archivo_update(const std::string& url, const std::string& version);

// Where a new executable may come from: an https address, or one with the scheme, host and
// port of KELO_UPDATE_URL (the site that serves the description). The same holds for
// every redirect of the download.
bool _url_descarga_permitida(const std::string& url);
// True, with a console line and an "invalid_url" event of the update log, when `url` is
// not an allowed address.
bool _url_rechazada(const std::string& url);
inline constexpr long MAX_REDIRECCIONES_UPDATE = 3;
inline constexpr uint64_t MAX_BYTES_UPDATE = 300ULL * 1024 * 1024;

// Streams the new executable into kelo_updates (1 MiB pieces). The path, or absent: also
// when the address or a redirect is not allowed, after more than three redirects, or when
// the file is larger than `max_bytes` (announced or while it arrives).
std::optional<std::filesystem::path> _download_update(const std::string& url, const std::string& version,
                                                      uint64_t max_bytes = MAX_BYTES_UPDATE);

// SHA-256 of the file, read in 1 MiB blocks, against the expected hexadecimal digest
// (trimmed, any case). An empty expected digest or a read failure fails.
bool _verificar_sha256(const std::filesystem::path& ruta, const std::string& esperado);

}  // namespace kelo::update
