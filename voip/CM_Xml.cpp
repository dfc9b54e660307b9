// Building and reading of conference-contact lines and hold action bodies.
#include "voip/CM_Xml.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/debug.h"
#include "voip/VoipCheck.h"

namespace {

const char kFile[] = "voip/CM_Xml";
// A number element may hold at most 15 characters, since ReadText needs room for the terminator; a
// longer one fails the whole read.
const int kNumberBufLen = 16;

// Finds "<tag>" from pszFrom on and the next "</tag>" after it; returns the value span.
bool FindElement(const char* pszFrom, const char* pszTag, const char** ppBegin, size_t* pLen,
                 const char** ppAfter) {
    // The longest tag used here, "</STATUS>", takes 10 of these 16 bytes with its terminator.
    char szOpen[16];
    char szClose[16];
    snprintf(szOpen, sizeof(szOpen), "<%s>", pszTag);
    snprintf(szClose, sizeof(szClose), "</%s>", pszTag);
    const char* pOpen = strstr(pszFrom, szOpen);
    if (pOpen == nullptr) return false;
    const char* pBegin = pOpen + strlen(szOpen);
    // The search for the closing tag starts after the opening one, so the span is exactly the text
    // between them.
    const char* pClose = strstr(pBegin, szClose);
    if (pClose == nullptr) return false;
    *ppBegin = pBegin;
    *pLen = static_cast<size_t>(pClose - pBegin);
    *ppAfter = pClose + strlen(szClose);
    return true;
}

// Copies a text element into a field of iSize bytes; false when missing, empty or too long.
bool ReadText(const char* pszFrom, const char* pszTag, char* pszOut, size_t iSize, const char** ppAfter) {
    const char* pBegin;
    size_t iLen;
    if (!FindElement(pszFrom, pszTag, &pBegin, &iLen, ppAfter)) return false;
    // Refusing iLen >= iSize keeps a byte for the terminator: with iSize 16, a 15-character value
    // fits and a 16-character one is refused.
    if (iLen == 0 || iLen >= iSize) return false;
    memcpy(pszOut, pBegin, iLen);
    pszOut[iLen] = '\0';
    return true;
}

// Reads a decimal element; out-of-range values are clamped to 32 bits.
bool ReadNumber(const char* pszFrom, const char* pszTag, int32_t* piOut, const char** ppAfter) {
    char szBuf[kNumberBufLen];
    if (!ReadText(pszFrom, pszTag, szBuf, sizeof(szBuf), ppAfter)) return false;
    errno = 0;
    // strtol skips leading spaces, so the " 3" that BuildContact writes for level 3 reads back as
    // 3.
    long lValue = strtol(szBuf, nullptr, 10);
    // Where long is wider than 32 bits, "99999999999" reads as 2147483647 here.
    if (lValue > INT32_MAX) lValue = INT32_MAX;
    if (lValue < INT32_MIN) lValue = INT32_MIN;
    *piOut = static_cast<int32_t>(lValue);
    return true;
}

char* BuildContact(const CM_CONTACT* pstContact) {
    // The length is bounded by the field size minus one, so %.*s never prints past the array even
    // when it holds no terminator.
    int iUriLen = static_cast<int>(strnlen(pstContact->szUri, sizeof(pstContact->szUri) - 1));
    int iParentLen = static_cast<int>(strnlen(pstContact->szParent, sizeof(pstContact->szParent) - 1));
    // %2d pads one-digit values to two characters ("<LEVEL> 3</LEVEL>") and does not cut wider
    // ones.
    const char* pszFormat = "<%s>%.*s</%s><%s>%.*s</%s><%s>%2d</%s><%s>%2d</%s>\n";
    // The first call only measures; the second writes into a buffer of exactly iNeed plus the
    // terminator.
    int iNeed = snprintf(nullptr, 0, pszFormat, "URI", iUriLen, pstContact->szUri, "URI", "PARENT", iParentLen,
                         pstContact->szParent, "PARENT", "LEVEL", pstContact->iLevel, "LEVEL", "STATUS",
                         pstContact->iStatus, "STATUS");
    if (iNeed < 0) return nullptr;
    auto* pszOut = static_cast<char*>(malloc(static_cast<size_t>(iNeed) + 1));
    if (pszOut == nullptr) return nullptr;
    snprintf(pszOut, static_cast<size_t>(iNeed) + 1, pszFormat, "URI", iUriLen, pstContact->szUri, "URI", "PARENT",
             iParentLen, pstContact->szParent, "PARENT", "LEVEL", pstContact->iLevel, "LEVEL", "STATUS",
             pstContact->iStatus, "STATUS");
    return pszOut;
}

char* BuildAction(const char* pszAction) {
    if (strcmp(pszAction, "HOLD") != 0 && strcmp(pszAction, "UNHOLD") != 0) return nullptr;
    // The markup around the action takes 13 bytes ("<ACT>", "</ACT>", newline, terminator), within
    // the 16 added.
    size_t iSize = strlen(pszAction) + 16;
    auto* pszOut = static_cast<char*>(malloc(iSize));
    if (pszOut == nullptr) return nullptr;
    snprintf(pszOut, iSize, "<%s>%s</%s>\n", "ACT", pszAction, "ACT");
    return pszOut;
}

// Returns the number of contacts stored, one per line, or -1 as soon as a line lacks any of the
// four elements.
int ParseContacts(const char* pszBody, CM_CONTACT* pstOut, int iMaxOut) {
    int iCount = 0;
    const char* pszLine = pszBody;
    while (*pszLine != '\0') {
        // Reaching the cap ends the parse with the count so far, not with an error.
        if (iCount >= iMaxOut) {
            DebugTrace(MOD_CM, 1, "CM_XmlParse: more than %d contacts, the rest is ignored", iMaxOut);
            break;
        }
        CM_CONTACT stContact;
        memset(&stContact, 0, sizeof(stContact));
        const char* pszAfter = pszLine;
        if (!ReadText(pszLine, "URI", stContact.szUri, sizeof(stContact.szUri), &pszAfter) ||
            !ReadText(pszLine, "PARENT", stContact.szParent, sizeof(stContact.szParent), &pszAfter) ||
            !ReadNumber(pszLine, "LEVEL", &stContact.iLevel, &pszAfter) ||
            !ReadNumber(pszLine, "STATUS", &stContact.iStatus, &pszAfter)) {
            // Contacts already copied into pstOut stay there, but the caller gets no count for
            // them.
            return -1;
        }
        pstOut[iCount++] = stContact;
        // pszAfter now points past the STATUS element, the last one read, so the next line starts
        // after the newline that follows it.
        const char* pszFeed = strchr(pszAfter, '\n');
        if (pszFeed == nullptr) break;
        pszLine = pszFeed + 1;
    }
    return iCount;
}

}  // namespace

// The result is heap memory the caller releases with free; an unknown kind or an action other than
// HOLD or UNHOLD yields nullptr.
char* CM_XmlBuild(int iKind, const void* pData) {
    if (!VOIP_CHECK(NULL != pData, kFile)) return nullptr;
    switch (iKind) {
        case CM_XML_ACTION:
            return BuildAction(static_cast<const char*>(pData));
        case CM_XML_CONTACT:
            return BuildContact(static_cast<const CM_CONTACT*>(pData));
        default:
            return nullptr;
    }
}

int CM_XmlParse(int iKind, const char* pszBody, void* pData, int iMaxOut) {
    if (!VOIP_CHECK(NULL != pszBody, kFile)) return -1;
    if (!VOIP_CHECK(NULL != pData, kFile)) return -1;
    switch (iKind) {
        case CM_XML_ACTION: {
            const char* pszAfter;
            // pData must hold CM_MAX_STRING_LEN bytes; the action text is copied without checking
            // it is HOLD or UNHOLD.
            return ReadText(pszBody, "ACT", static_cast<char*>(pData), CM_MAX_STRING_LEN, &pszAfter) ? 0 : -1;
        }
        case CM_XML_CONTACT:
            // A negative limit counts as 0, so a non-empty body only logs and returns 0.
            if (iMaxOut < 0) iMaxOut = 0;
            return ParseContacts(pszBody, static_cast<CM_CONTACT*>(pData), iMaxOut);
        default:
            // An unknown kind is not treated as an error and parses nothing.
            return 0;
    }
}
