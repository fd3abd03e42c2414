// The libxml2 holders release what the library allocated: every block libxml2 takes while a
// document is parsed, queried and written is given back once the holders go out of scope.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libxml/parser.h>

#include "common/xml_holders.h"

namespace {

// Blocks handed out by libxml2's allocator and not yet freed. A block taken before the counting
// started may be freed while it runs, so only the difference over a scope is meaningful.
std::atomic<long> g_liveBlocks{0};

void CountedFree(void* p) {
    if (p != nullptr) --g_liveBlocks;
    std::free(p);
}
void* CountedMalloc(size_t n) {
    void* p = std::malloc(n);
    if (p != nullptr) ++g_liveBlocks;
    return p;
}
void* CountedRealloc(void* p, size_t n) {
    void* q = std::realloc(p, n);
    if (p == nullptr && q != nullptr) ++g_liveBlocks;
    return q;
}
char* CountedStrdup(const char* s) {
    char* copy = static_cast<char*>(CountedMalloc(std::strlen(s) + 1));
    if (copy != nullptr) std::strcpy(copy, s);
    return copy;
}

// Counts libxml2's allocations while it lives and puts the previous allocator back after.
class CountedXmlMemory {
public:
    CountedXmlMemory() {
        xmlInitParser();  // its own lasting state is made before counting starts
        xmlMemGet(&m_free, &m_malloc, &m_realloc, &m_strdup);
        xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    }
    ~CountedXmlMemory() { xmlMemSetup(m_free, m_malloc, m_realloc, m_strdup); }
    CountedXmlMemory(const CountedXmlMemory&) = delete;
    CountedXmlMemory& operator=(const CountedXmlMemory&) = delete;

private:
    xmlFreeFunc m_free = nullptr;
    xmlMallocFunc m_malloc = nullptr;
    xmlReallocFunc m_realloc = nullptr;
    xmlStrdupFunc m_strdup = nullptr;
};

TEST(XmlHolders, ReleaseDocumentsStringsQueriesAndWriters) {
    CountedXmlMemory counting;
    const long before = g_liveBlocks;
    {
        const std::string text = "<ecus><ecu id=\"BCM\" part=\"AB12\"/><ecu id=\"TCU\"/></ecus>";
        xml::DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "ecus.xml", nullptr,
                                      XML_PARSE_NONET));
        ASSERT_TRUE(doc);
        xmlNode* ecu = xmlDocGetRootElement(doc.get())->children;
        ASSERT_NE(ecu, nullptr);
        xml::StringPtr id(xmlGetProp(ecu, BAD_CAST "id"));
        ASSERT_TRUE(id);
        EXPECT_STREQ(reinterpret_cast<const char*>(id.get()), "BCM");

        xml::XPathContextPtr ctx(xmlXPathNewContext(doc.get()));
        ASSERT_TRUE(ctx);
        xml::XPathObjectPtr found(xmlXPathEvalExpression(BAD_CAST "//ecu[@id='TCU']", ctx.get()));
        ASSERT_TRUE(found);
        ASSERT_NE(found->nodesetval, nullptr);
        EXPECT_EQ(found->nodesetval->nodeNr, 1);

        xmlDoc* written = nullptr;
        xml::WriterPtr writer(xmlNewTextWriterDoc(&written, 0));
        ASSERT_TRUE(writer);
        xml::DocPtr writtenDoc(written);
        EXPECT_GE(xmlTextWriterStartDocument(writer.get(), nullptr, "UTF-8", nullptr), 0);
        EXPECT_GE(xmlTextWriterWriteElement(writer.get(), BAD_CAST "vin", BAD_CAST "1HGCM"), 0);
        EXPECT_GE(xmlTextWriterEndDocument(writer.get()), 0);
        writer.reset();  // the writer goes first: it still points into its document
        EXPECT_GT(g_liveBlocks - before, 0);
    }
    EXPECT_EQ(g_liveBlocks - before, 0);
}

}  // namespace
