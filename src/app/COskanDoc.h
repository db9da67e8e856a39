// The document of the single-document window: it holds nothing, is never
// saved or loaded, and a new one always succeeds.
#pragma once

namespace quarnel::app {

class COskanDoc {
public:
    // The template's document string: window title, file names, type names.
    static constexpr const char* kDocumentString =
        "Oskan\n\nOska\n\n\nOskan.Document\nOska Document";

    bool OnNewDocument() { return true; }
};

}  // namespace quarnel::app
