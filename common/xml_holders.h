// Owners of the libxml2 objects the system makes while it reads and writes its XML records: a
// document, a string libxml2 allocated (xmlGetProp, xmlNodeGetContent, ...), a text writer and
// an XPath context and result. Every early return of a reader frees what the parser made.
#pragma once

#include <memory>

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>

namespace xml {

struct DocFree { void operator()(xmlDoc* p) const { xmlFreeDoc(p); } };
struct StringFree { void operator()(xmlChar* p) const { xmlFree(p); } };
struct WriterFree { void operator()(xmlTextWriter* p) const { xmlFreeTextWriter(p); } };
struct XPathContextFree { void operator()(xmlXPathContext* p) const { xmlXPathFreeContext(p); } };
struct XPathObjectFree { void operator()(xmlXPathObject* p) const { xmlXPathFreeObject(p); } };

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using StringPtr = std::unique_ptr<xmlChar, StringFree>;
using WriterPtr = std::unique_ptr<xmlTextWriter, WriterFree>;
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

}  // namespace xml
