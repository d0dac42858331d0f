#pragma once
// Recursive character splitting of document text into overlapping chunks.
#include <cstddef>
#include <string>
#include <vector>

#include "rag_utils/documentos.h"

namespace kelo::rag_utils {

// One chunk of a document with a copy of its metadata.
struct Trozo {
  std::string texto;
  Metadatos metadata;
};

// Splits `texto` at the first separator that occurs in it (paragraph break, line break,
// blank, then between any two characters), each separator kept at the start of the
// piece that follows it; merges the pieces into chunks of at most `tamano` characters,
// each chunk starting with the last pieces of the previous one that fit in `solape`
// characters; cuts again, with the next separators, any piece of `tamano` characters or
// more. Chunks are trimmed; empty ones are dropped. Lengths count code points.
std::vector<std::string> dividir_texto(const std::string& texto, size_t tamano = CHUNK_SIZE,
                                       size_t solape = CHUNK_OVERLAP);

// The chunks of every document, in order.
std::vector<Trozo> dividir_documentos(const std::vector<Documento>& docs);

}  // namespace kelo::rag_utils
