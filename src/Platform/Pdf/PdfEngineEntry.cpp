// The entry point of the PDF engine library: its table of libqpdf
// functions. Everything else in the library stays hidden inside it.
#include "Platform/Pdf/PdfEngine.h"

#include "Platform/EngineLibrary.h"

QUORVELAI_ENGINE_ENTRY(pdf, Platform::PdfEngine)
{
    static const Platform::PdfEngine engine{
        .openDocument = &Platform::openQpdfDocument,
    };
    return &engine;
}
