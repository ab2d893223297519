// The entry point of the PDF engine library: its table of libqpdf and poppler
// functions. Everything else in the library stays hidden inside it.
#include "Platform/Pdf/PdfEngine.h"

extern "C" __attribute__((visibility("default"))) const Platform::PdfEngine* quorvelai_pdf_engine()
{
    static const Platform::PdfEngine engine{
        .openDocument = &Platform::openQpdfDocument,
        .renderPages = &Platform::PdfPages::render,
        .renderFirstPage = &Platform::PdfPages::renderFirstPage,
    };
    return &engine;
}
