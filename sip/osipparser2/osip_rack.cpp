// RAck header: parsing, printing and the message-level accessors over libosip2's generic headers.
#include "sip/osipparser2/osip_rack.h"

#include <osipparser2/osip_parser.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sip/osipua/osip_alloc.h"

namespace {

// Copies n bytes and adds a terminator, so n=3 allocates 4; returns null on allocation failure.
char* CopyRange(const char* begin, size_t n) {
    auto* out = static_cast<char*>(UA_MALLOC(n + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, begin, n);
    out[n] = '\0';
    return out;
}

// The old text is freed and the new one owned; value may be null.
void Replace(char** field, char* value) {
    UA_FREE(*field);
    *field = value;
}

// A RAck header with an empty value is no RAck: it is ignored, as the message's handler ignores one.
bool IsRack(const osip_header_t* h) {
    // Name compared case-insensitively, so "RAck" and "rack" both count.
    return h != nullptr && h->hname != nullptr && osip_strcasecmp(h->hname, "rack") == 0 && h->hvalue != nullptr &&
           h->hvalue[0] != '\0';
}

}  // namespace

int osip_rack_init(osip_rack_t** rack) {
    if (rack == nullptr) return -1;
    auto* r = static_cast<osip_rack_t*>(UA_MALLOC(sizeof(osip_rack_t)));
    if (r == nullptr) {
        *rack = nullptr;
        return -1;
    }
    r->method = nullptr;
    r->cseq_number = nullptr;
    r->response_number = nullptr;
    *rack = r;
    return 0;
}

// For "1 314159 INVITE", resp is "1", cseq "314159" and method "INVITE", the rest of the string
// after the second space. A leading space or a double space gives an empty part and -1.
int osip_rack_parse(osip_rack_t* rack, const char* hvalue) {
    if (rack == nullptr || hvalue == nullptr) return -1;
    const char* first = strchr(hvalue, ' ');
    if (first == nullptr) return -1;
    const char* second = strchr(first + 1, ' ');
    if (second == nullptr) return -1;
    size_t respLen = static_cast<size_t>(first - hvalue);
    size_t cseqLen = static_cast<size_t>(second - (first + 1));
    size_t methodLen = strlen(second + 1);
    if (respLen == 0 || cseqLen == 0 || methodLen == 0) return -1;
    char* resp = CopyRange(hvalue, respLen);
    char* cseq = CopyRange(first + 1, cseqLen);
    char* method = CopyRange(second + 1, methodLen);
    // All three parts are copied before any is stored, so a failure leaves the record as it was.
    if (resp == nullptr || cseq == nullptr || method == nullptr) {
        UA_FREE(resp);
        UA_FREE(cseq);
        UA_FREE(method);
        return -1;
    }
    // Old field texts are freed only after every copy succeeded.
    Replace(&rack->response_number, resp);
    Replace(&rack->cseq_number, cseq);
    Replace(&rack->method, method);
    return 0;
}

void osip_rack_free(osip_rack_t* rack) {
    if (rack == nullptr) return;
    UA_FREE(rack->method);
    UA_FREE(rack->cseq_number);
    UA_FREE(rack->response_number);
    UA_FREE(rack);
}

void osip_rack_set_method(osip_rack_t* rack, char* value) {
    if (rack != nullptr) Replace(&rack->method, value);
}
void osip_rack_set_cseq_number(osip_rack_t* rack, char* value) {
    if (rack != nullptr) Replace(&rack->cseq_number, value);
}
void osip_rack_set_response_number(osip_rack_t* rack, char* value) {
    if (rack != nullptr) Replace(&rack->response_number, value);
}

int osip_rack_to_str(const osip_rack_t* rack, char** dest) {
    if (dest == nullptr) return -1;
    *dest = nullptr;
    if (rack == nullptr || rack->response_number == nullptr || rack->cseq_number == nullptr ||
        rack->method == nullptr) {
        return -1;
    }
    std::string text = std::string(rack->response_number) + " " + rack->cseq_number + " " + rack->method;
    *dest = UA_STRDUP(text.c_str());
    return *dest != nullptr ? 0 : -1;
}

int osip_message_rack_count(const osip_message_t* sip) {
    if (sip == nullptr) return 0;
    int count = 0;
    int pos = 0;
    auto* headers = const_cast<osip_list_t*>(&sip->headers);
    while (!osip_list_eol(headers, pos)) {
        auto* h = static_cast<osip_header_t*>(osip_list_get(headers, pos));
        if (IsRack(h)) ++count;
        ++pos;
    }
    return count;
}

int osip_message_get_rack(const osip_message_t* sip, osip_rack_t** rack) {
    if (rack == nullptr) return -1;
    *rack = nullptr;
    if (sip == nullptr) return -1;
    auto* headers = const_cast<osip_list_t*>(&sip->headers);
    // Only the first non-empty RAck is parsed; if it is malformed, -1 is returned even when a
    // later one would parse.
    for (int pos = 0; !osip_list_eol(headers, pos); ++pos) {
        auto* h = static_cast<osip_header_t*>(osip_list_get(headers, pos));
        if (!IsRack(h)) continue;
        osip_rack_t* r = nullptr;
        if (osip_rack_init(&r) != 0) return -1;
        if (osip_rack_parse(r, h->hvalue) != 0) {
            osip_rack_free(r);
            return -1;
        }
        *rack = r;
        return 0;
    }
    return -1;
}

int osip_message_set_rack(osip_message_t* sip, const char* hvalue) {
    if (sip == nullptr) return -1;
    // An empty value is accepted without any change to the message.
    if (hvalue == nullptr || hvalue[0] == '\0') return 0;
    if (osip_message_rack_count(sip) > 0) return -1;
    osip_rack_t* r = nullptr;
    if (osip_rack_init(&r) != 0) return -1;
    // The record is parsed only to validate the text; the header stores hvalue exactly as given.
    int rc = osip_rack_parse(r, hvalue);
    osip_rack_free(r);
    if (rc != 0) return -1;
    return osip_message_set_header(sip, "RAck", hvalue) == 0 ? 0 : -1;
}
