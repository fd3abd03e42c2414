/*
 * Renders the document in memory, then writes, syncs and closes the file; a failure in any of
 * these steps, even one reported only by close, ends in unlinking the path, whatever stood there
 * before.
 */
#include "common/xml_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/xml_holders.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"

bool TIRO_SaveXmlDocument(xmlDoc* doc, const char* path) {
    if (doc == nullptr || path == nullptr) return false;
    xmlChar* raw = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, "UTF-8", 1);
    xml::StringPtr text(raw);
    bool written = false;
    if (text && size > 0) {
        plat::Fd fd = plat::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        written = fd && plat::WriteAll(fd.get(), text.get(), static_cast<size_t>(size)) && ::fsync(fd.get()) == 0;
        if (fd.close() != 0) written = false;
    }
    if (!written) (void)plat::Unlink(path);
    return written;
}
