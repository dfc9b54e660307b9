// UA transactions and the libosip2 callbacks: what each received message or time-out does to
// the dialog, which response goes back, and what the user agent is told.
#include "sip/osipua/uatransaction.h"
#include "sip/osipua/osip_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sip/osipua/bodyhandler.h"
#include "sip/osipua/osipdialog.h"
#include "sip/osipua/osipmanager.h"
#include "sip/osipua/osipua.h"
#include "sip/osipua/uatrace.h"
#include "sip/osipua/utils.h"
#include "voip/CC_Main.h"
#include "voip/CM_Main.h"

namespace {

// Used by the UA_CHECK in osip_uatransaction_new to name this file.
constexpr const char* kFile = "sip/osipua/uatransaction";
// INT_MAX / 1000, which is 2147483 seconds, so an accepted Min-Expires still fits an int when
// multiplied by 1000 into milliseconds. A larger value is ignored and the 423 is treated as a
// plain failure.
constexpr int kMaxExpires = 0x7FFFFFFF / 1000;  // a Min-Expires beyond this is not a registrar's
// Shared by BYE and REGISTER through d->auth_count: a count of 0 or 1 allows a resend, and a count
// of 2 gives up.
constexpr int kMaxAuthResends = 2;  // the third challenge of a REGISTER or BYE is a failure
// A proxy may rotate its nonce on each try: an INVITE is resent three times, the fourth challenge fails.
constexpr int kMaxInviteAuthResends = 3;
// What the user agent takes: methods, body types, and option tags (none as a server).
constexpr const char* kAllow = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO";
// Sent only in the answer to OPTIONS, together with kAllow and kSupported.
constexpr const char* kAccept = "application/sdp, information/contact, information/action";
// An empty Supported header: no option tag is offered.
constexpr const char* kSupported = "";

// Counts REGISTER time-outs across all dialogs. It is atomic because nict_register_timeout_count
// and nict_register_timeout_reset may be called from another thread than the stack's.
// nict_register_failed is the only function that increments it.
std::atomic<int> g_registerTimeouts{0};

// Finds the manager through the application context of the osip stack that owns the transaction.
// When there is no transaction, no stack or no context, it falls back to the global manager, so a
// null tr still yields a manager.
OsipManager* ManagerOf(osip_transaction_t* tr) {
    if (tr != nullptr && tr->config != nullptr) {
        auto* m = static_cast<OsipManager*>(osip_get_application_context(static_cast<osip_t*>(tr->config)));
        if (m != nullptr) return m;
    }
    return osip_manager_get();
}

// False for a null message or a response, since a response has no sip_method. The comparison is
// case-sensitive.
bool IsMethod(osip_message_t* msg, const char* method) {
    return msg != nullptr && msg->sip_method != nullptr && strcmp(msg->sip_method, method) == 0;
}

// Looks up the user agent's callback by index. A null dialog goes to the global user agent.
// Returns -1 when there is no user agent or the slot is empty, so on_first_invite treats a missing
// UA_CB_NEW_CALL as a refusal.
int CallUa(int which, OsipDialog* d, osip_transaction_t* tr, osip_message_t* msg, int* code) {
    OsipUa* ua = d != nullptr ? d->ua : OSIP_GetUa();
    if (ua == nullptr || ua->callbacks[which] == nullptr) return -1;
    return ua->callbacks[which](d, tr, msg, code);
}

// Passes the code to the user agent and flags the dialog as reported. osip_uatransaction_removed
// reads that flag so it does not report an unanswered INVITE a second time.
void ReportFailure(OsipDialog* d, osip_transaction_t* tr, osip_message_t* msg, int status) {
    int code = status;
    CallUa(UA_CB_FAILURE, d, tr, msg, &code);
    if (d != nullptr) d->failure_reported = 1;
}

// A response sent outside any dialog (the transaction has none).
void Respond(osip_transaction_t* tr, int status) { OSIP_SendResponse(OSIP_GetUa(), tr, status); }

// 405 with the methods the user agent takes.
void RespondNotAllowed(osip_transaction_t* tr) {
    // Built with no dialog, so the 405 is taken from the request alone. If building fails, nothing
    // is answered and the transaction runs to its own time-out.
    osip_message_t* resp = nullptr;
    if (tr == nullptr || osip_dialog_build_response(nullptr, 405, tr->orig_request, &resp) != 0) return;
    osip_message_set_allow(resp, kAllow);
    osip_uatransaction_send_response(tr, resp);
}

// The body's own Content-Type wins over the message's. The text comes back both as the result and
// in *owned, and the caller must osip_free it. It is null when neither header is set.
const char* BodyType(osip_message_t* msg, osip_body_t* body, char** owned) {
    *owned = nullptr;
    const osip_content_type_t* ct = body->content_type != nullptr ? body->content_type : msg->content_type;
    *owned = OSIP_ContentTypeText(ct);
    return *owned;
}

// Only an early (unconfirmed) dialog is dropped, so a new INVITE or a later response starts from a
// fresh one. A confirmed dialog is kept.
void FreeEarlyDialog(OsipDialog* d) {
    if (d != nullptr && d->dialog != nullptr && d->dialog->state == DIALOG_EARLY) {
        osip_dialog_free(d->dialog);
        d->dialog = nullptr;
    }
}

// The first response that reaches here creates the dialog. If creation fails, d->dialog stays
// null, and both callers test for that and stop.
void UpdateDialogAsUac(OsipDialog* d, osip_message_t* msg) {
    if (d->dialog == nullptr) {
        if (osip_dialog_init_as_uac(&d->dialog, msg) != 0) d->dialog = nullptr;
        return;
    }
    // Also in a confirmed dialog: an answer to our re-INVITE may move the peer's target (its Contact).
    osip_dialog_update_route_set_as_uac(d->dialog, msg);
    // Records the peer's To tag.
    osip_dialog_update_tag_as_uac(d->dialog, msg);
}

// Number in the "RSeq" header (1 to 2^32 - 1); 0 when there is none or it is 0 or not a number, as such
// a response is not a reliable one (RFC 3262).
unsigned ReliableNumber(osip_message_t* msg) {
    // The header is looked up by its lower-case name.
    osip_header_t* h = nullptr;
    if (osip_message_header_get_byname(msg, "rseq", 0, &h) < 0 || h == nullptr || h->hvalue == nullptr) return 0;
    const char* p = h->hvalue;
    while (*p == ' ' || *p == '\t') ++p;
    // Blanks around the number are allowed. For example, " 42 " gives 42, while "4a", "" and "0"
    // give 0.
    unsigned long long v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // At most ten digits. This keeps v below 10^10, so the 64-bit sum cannot overflow before
        // the range test. An eleven-digit value is rejected at once.
        if (++digits > 10) return 0;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (digits == 0 || *p != '\0' || v == 0 || v > 0xFFFFFFFFull) return 0;
    return static_cast<unsigned>(v);
}

// A re-INVITE of an established call that fails leaves the call as it is; only 481 and 408
// (the peer no longer knows the dialog, or never answered) end it.
bool ReinviteFailed(OsipDialog* d, osip_transaction_t* tr, osip_message_t* msg, int status, int reported = 0) {
    // Returns true for any established dialog, whatever the status. The caller then returns
    // without releasing, which is what keeps the call alive after a failed re-INVITE.
    if (d == nullptr || d->state != DLG_ESTABLISHED) return false;
    UA_TRACE(2, "re-INVITE answered %d", status);
    if (status == 481 || status == 408) {
        osip_dialog_bye(d);
        // A non-zero `reported` replaces the status given to the user agent. For example, timer B
        // passes 408 to end the call but reports 480.
        ReportFailure(d, tr, msg, reported != 0 ? reported : status);
        // Marks the call's connection and call as given up. A later 2xx for this dialog then takes
        // the ACK-and-BYE path in ict_2xx_received.
        d->cnx_id = -1;
        d->call_id = -1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// INVITE client transaction

void ict_1xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    // The dialog is the one stored in the transaction's reserved pointer by
    // osip_uatransaction_set_dialog.
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d == nullptr) {
        UA_TRACE(2, "1xx response for an inexistant call leg! \n");
        return;
    }
    int status = msg->status_code;
    // A CANCEL may only follow a provisional response (RFC 3261 9.1), so a hang-up made earlier
    // was parked in cancel_pending and is carried out here. The user agent is not told of this
    // response.
    if (d->cancel_pending) {
        // The call was ended before any provisional answer: cancel it now.
        d->cancel_pending = 0;
        osip_dialog_cancel_now(d);
        return;
    }
    bool body = false;
    // Bodies, dialog creation and PRACK are handled only for 180 to 189. A 100 falls straight to
    // the report below.
    if (status >= 180 && status <= 189) {
        ++d->provisional_count;
        for (int pos = 0; !osip_list_eol(&msg->bodies, pos); ++pos) {
            auto* b = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, pos));
            char* type = nullptr;
            BodyType(msg, b, &type);
            if (type == nullptr) {
                UA_TRACE(2, "The content-type is not explicitely set.\n");
                continue;
            }
            UA_TRACE(3, "Found body %s\n", type);
            // A body type without a handler is traced and skipped. The remaining bodies are still
            // offered.
            BodyContext* ctx = osip_dialog_get_body_context(d, type, true);
            if (ctx == nullptr) {
                UA_TRACE(2, "Could not find a body handler.\n");
            } else {
                ctx->klass->notify_inc_resp(ctx, msg, b->body);
                body = true;
            }
            osip_free(type);
        }
        // Runs after the bodies, and also for a 18x without any body.
        UpdateDialogAsUac(d, msg);
        if (d->dialog == nullptr) {
            UA_TRACE(2, "180  is probably incomplete!\n");
            return;
        }
        // After the first, only the next in order is acknowledged (RFC 3262): a repeat, a late
        // earlier one or one past a gap gets no PRACK, which the callee would refuse with 481.
        unsigned rseq = ReliableNumber(msg);
        // last_rseq == 0 accepts the first reliable response whatever its number. For example,
        // after RSeq 5, RSeq 6 is acknowledged, while 5 (a repeat) or 7 (a gap) are not.
        if (rseq != 0 && (d->last_rseq == 0 || rseq == d->last_rseq + 1)) {
            d->pending_rseq = rseq;
            d->last_rseq = rseq;
            osip_dialog_prack(d);
        }
    }
    // Only 18x responses raise provisional_count. So every 100 and the first 18x reach the user
    // agent, and from the second 18x on, nothing more is reported.
    if (d->provisional_count < 2) {
        // The user agent learns whether the ringing carried a body a handler took (early media)
        // rather than the bare status.
        int code = body ? VOIP_CODE_ALERT_SDP : status;
        CallUa(UA_CB_RESPONSE, d, tr, msg, &code);
    }
}

// ACK and BYE for a 2xx nobody wants (after our CANCEL, or with an unusable answer).
void AckAndBye(OsipDialog* d, osip_message_t* msg) {
    // The ACK is sent first, so the 2xx stops being retransmitted. The dialog is then marked
    // established, as for an answered call, before the BYE ends it.
    osip_dialog_ack(d, msg);
    d->state = DLG_ESTABLISHED;
    osip_dialog_bye(d);
}

void ict_2xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    // A 2xx for a dialog already released is dropped without any ACK.
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d == nullptr) {
        UA_TRACE(2, "200 OK for an inexistant call-leg !\n");
        return;
    }
    UpdateDialogAsUac(d, msg);
    if (d->dialog == nullptr) return;
    // Confirmed before the cancel test, so that the ACK and BYE in AckAndBye go out in a confirmed
    // dialog.
    osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
    // Any one of these stops the call: a CANCEL in flight, a hang-up parked before any provisional
    // response, or a connection already given back (cnx_id < 0, as set by timer B or
    // ReinviteFailed).
    if (d->state == DLG_CANCELLING || d->cancel_pending || d->cnx_id < 0) {
        d->cancel_pending = 0;
        UA_TRACE(2, "ict_2xx_received: 2xx after CANCEL: ACK and BYE.");
        AckAndBye(d, msg);
        return;
    }
    d->state = DLG_ESTABLISHED;
    if (IsMethod(tr->orig_request, "INVITE")) {
        for (int pos = 0; !osip_list_eol(&msg->bodies, pos); ++pos) {
            auto* b = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, pos));
            char* type = nullptr;
            BodyType(msg, b, &type);
            BodyContext* ctx = type != nullptr ? osip_dialog_get_body_context(d, type, true) : nullptr;
            osip_free(type);
            // A missing type or handler counts as rc -1. Every body must be accepted, or the call
            // is torn down.
            int rc = ctx != nullptr ? ctx->klass->notify_inc_resp(ctx, msg, b->body) : -1;
            if (ctx == nullptr) UA_TRACE(2, "Could not find a body handler.\n");
            if (rc != 0) {
                // A handler's 500 is reported as -111; any other refusal is reported as -112. In
                // both cases the call is acknowledged and at once hung up.
                int code = rc == 500 ? -111 : -112;
                AckAndBye(d, msg);
                ReportFailure(d, tr, msg, code);
                d->cnx_id = -1;
                d->call_id = -1;
                return;
            }
        }
        // The user agent hears of the answer before the ACK leaves.
        CallUa(UA_CB_ANSWER, d, tr, msg, nullptr);
    }
    UA_TRACE(3, "ict_2xx_received: Sending ACK!");
    UA_TRACE(3, "Sending ACK!\n");
    osip_dialog_ack(d, msg);
}

void ict_2xx_received_again(int, osip_transaction_t* tr, osip_message_t*) {
    OsipDialog* d = osip_uatransaction_dialog(tr);
    // A retransmitted 2xx means our ACK was lost, so the stored ACK is sent again.
    osip_dialog_resend_ack(d);
}

void ict_3xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    UA_TRACE(2, "OnEvent_New_Incoming3xxResponse!\n");
    OsipDialog* d = osip_uatransaction_dialog(tr);
    // A redirect of a re-INVITE leaves the established call as it was.
    if (d == nullptr || ReinviteFailed(d, tr, msg, msg->status_code)) return;
    FreeEarlyDialog(d);
    osip_contact_t* contact = nullptr;
    osip_message_get_contact(msg, 0, &contact);
    // Only a 302 is followed, and only with a usable Contact, a live connection and at least one
    // body context. The first context's type is used for the new offer. A 301 or 305 ends the call
    // like any failure.
    if (msg->status_code == 302 && contact != nullptr && contact->url != nullptr && d->cnx_id >= 0 &&
        d->body_count > 0) {
        UA_TRACE(2, "User has moved temporarily.\n");
        char* target = nullptr;
        osip_uri_to_str(contact->url, &target);
        const char* mime = body_handler_mime(d->bodies[0]->handler);
        // Reset to DLG_NEW so that the dialog can build a new INVITE. If building fails, the code
        // falls through to the failure report.
        d->state = DLG_NEW;
        int rc = target != nullptr ? osip_dialog_build_invite(d, target, mime) : -1;
        osip_free(target);
        if (rc == 0) return;
    }
    ReportFailure(d, tr, msg, msg->status_code);
    osip_dialog_release(d);
}

void ict_4xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d == nullptr) return;
    int status = msg->status_code;
    int prior = d->state;
    // A challenge is answered while invite_auth_count is 0, 1 or 2. The fourth challenge falls
    // through to the failure path. A connection already given back is not re-invited.
    if ((status == 401 || status == 407) && d->invite_auth_count < kMaxInviteAuthResends && d->cnx_id >= 0) {
        UA_TRACE(2, "User need to authenticate to INVITE!\n");
        // The state is set to DLG_NEW only for building the resend. A re-INVITE gets back to
        // established, and a failed resend gets back its prior state.
        d->state = DLG_NEW;
        if (osip_dialog_invite_with_authentication(d, msg, d->ua->password) == 0) {
            ++d->invite_auth_count;
            if (prior == DLG_ESTABLISHED) d->state = DLG_ESTABLISHED;
            return;
        }
        d->state = prior;
    }
    // A challenge that could not be answered is also treated as a re-INVITE failure.
    if (ReinviteFailed(d, tr, msg, status)) return;
    FreeEarlyDialog(d);
    ReportFailure(d, tr, msg, status);
    osip_dialog_release(d);
}

void failure_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    // Shared by INVITE 5xx/6xx and non-INVITE 3xx/5xx/6xx. The trace text is picked by status
    // class only, so a non-INVITE 5xx or 6xx prints the same text as an INVITE one.
    UA_TRACE(2, msg->status_code >= 600 ? "OnEvent_New_Incoming6xxResponse!\n"
                : msg->status_code >= 500 ? "ict_5xx_received():\n" : "nict_3xx_received():\n");
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d == nullptr) return;
    // The re-INVITE and early-dialog handling apply only to INVITE transactions. A failed REGISTER
    // or BYE always reports and releases.
    if (tr->ctx_type == ICT && ReinviteFailed(d, tr, msg, msg->status_code)) return;
    if (tr->ctx_type == ICT) FreeEarlyDialog(d);
    ReportFailure(d, tr, msg, msg->status_code);
    osip_dialog_release(d);
}

// Also reached from osip_uatransaction_proceeding_timeout with no message.
void ict_timer_b_expired(int, osip_transaction_t* tr, osip_message_t*) {
    UA_TRACE(1, "\r\n osip_ict_timeout_b_event %d, evt:%d", tr->transactionid, static_cast<int>(TIMEOUT_B));
    OsipDialog* d = osip_uatransaction_dialog(tr);
    // A re-INVITE nobody answered ends the call as a 408 does; its failure is reported as timer B's.
    if (d == nullptr || ReinviteFailed(d, tr, nullptr, 408, 480)) return;
    // A hang-up still parked is void once the INVITE has timed out.
    d->cancel_pending = 0;
    ReportFailure(d, tr, nullptr, 480);
    // ICT_PROCEEDING means at least one provisional response came. The dialog then has something
    // to cancel, and it is kept until the 487 arrives, with its ids cleared so that a late 2xx is
    // ACKed and hung up.
    if (tr->state == ICT_PROCEEDING) {
        // The callee rang but never answered: its ringing is cancelled; the 487 and its ACK end the
        // dialog. Call control has released it already, so this cannot wait for its hang-up.
        osip_dialog_cancel_now(d);
        d->cnx_id = -1;
        d->call_id = -1;
        return;
    }
    osip_dialog_release(d);
}

// ---------------------------------------------------------------------------------------------
// INVITE server transaction

void on_first_invite(osip_transaction_t* tr, osip_message_t* msg) {
    OsipUa* ua = OSIP_GetUa();
    UA_TRACE(3, "Sending 100 trying.\n");
    // The 100 goes out before any checks, so every refusal below follows a 100.
    Respond(tr, 100);
    OsipDialog* d = osip_dialog_new_from_request(tr);
    if (d == nullptr) {
        UA_TRACE(1, "on_first_invite: error - could not create a new dialog.");
        return;
    }
    // Our own identity calling us: refused.
    osip_from_t* self = OSIP_FirstIdentity(ua);
    // The user name is compared case-sensitively and the host case-insensitively. Both must match
    // our first identity, and any missing part lets the call through.
    if (self != nullptr && self->url != nullptr && msg->from != nullptr && msg->from->url != nullptr &&
        self->url->username != nullptr && msg->from->url->username != nullptr &&
        strcmp(self->url->username, msg->from->url->username) == 0 && self->url->host != nullptr &&
        msg->from->url->host != nullptr && osip_strcasecmp(self->url->host, msg->from->url->host) == 0) {
        osip_dialog_respond(d, tr, 403);
        osip_dialog_release(d);
        return;
    }
    // Any configured status other than 200 is sent as the final answer without looking at the
    // offer.
    if (ua->invite_status != 200) {
        osip_message_t* resp = nullptr;
        if (osip_dialog_build_response(d, ua->invite_status, msg, &resp) != 0 || resp == nullptr) {
            UA_TRACE(1, "Could not create response for current status\n");
        } else {
            int st = ua->invite_status;
            // For example, invite_status 486 with retry_after 30 adds "Retry-After: 30". A
            // retry_after of zero or less adds no header.
            if ((st == 486 || st == 480 || st == 600) && ua->retry_after > 0) {
                char v[16];
                snprintf(v, sizeof v, "%i", ua->retry_after);
                osip_message_set_header(resp, "Retry-After", v);
            }
            // A 302 or 380 carries the forwarding target as Contact. A target that cannot be
            // parsed is traced, and the response goes out without it.
            if ((st == 302 || st == 380) && ua->forward_contact != nullptr) {
                if (osip_message_set_contact(resp, ua->forward_contact) != 0) {
                    UA_TRACE(1, "Error in contact url: %s\n", ua->forward_contact);
                }
            }
            osip_uatransaction_send_response(tr, resp);
        }
        osip_dialog_release(d);
        return;
    }
    // An INVITE without any body is refused: this user agent takes no offerless INVITE.
    if (osip_list_eol(&msg->bodies, 0)) {
        osip_dialog_respond(d, tr, 400);
        osip_dialog_release(d);
        return;
    }
    int callId = -1;
    int cnxId = -1;
    // Gives back only what was allocated and clears the dialog's ids, so nothing later sees a
    // freed connection. It is safe to run before anything was allocated, since both ids start at
    // -1.
    auto freeCall = [&]() {
        if (cnxId >= 0) CC_FreeCnx(cnxId);
        if (callId >= 0) CM_FreeCall(callId);
        cnxId = callId = -1;
        d->cnx_id = d->call_id = -1;
    };
    for (int pos = 0; !osip_list_eol(&msg->bodies, pos); ++pos) {
        auto* b = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, pos));
        char* type = nullptr;
        BodyType(msg, b, &type);
        if (type == nullptr) {
            UA_TRACE(2, "There is no content-type !");
            // A body without a type ends the scan. Bodies before it are kept, and the call goes on
            // to UA_CB_NEW_CALL.
            break;
        }
        BodyHandler* h = OSIP_FindBodyHandler(ua, type);
        osip_free(type);
        if (h == nullptr) {
            UA_TRACE(2, "Could not find a body handler .\n");
            freeCall();
            osip_dialog_respond(d, tr, 415);
            osip_dialog_release(d);
            return;
        }
        BodyContext* ctx = osip_dialog_get_body_context(d, body_handler_mime(h), true);
        UA_TRACE(3, "Creating a new body context.\n");
        // A body whose context cannot be made is skipped. If that body is the first one, the
        // allocation below is skipped too.
        if (ctx == nullptr) continue;
        if (pos == 0) {
            // The call and the connection are allocated once, while the first body is handled, and
            // before any handler sees the offer.
            callId = CM_AllocCall();
            cnxId = CC_AllocCnx();
            if (callId < 0 || cnxId < 0) {
                // A connection id of -2 marks a missing recording device. Call control is told of
                // this before the caller gets a 486.
                bool noDevice = cnxId == -2;
                if (cnxId < 0) cnxId = -1;
                freeCall();
                if (noDevice) CM_SendEvent(-1, -1, CMEVT_NO_RECORD_DEVICE, VOIP_CODE_NONE, 0, nullptr);
                osip_dialog_respond(d, tr, 486);
                osip_dialog_release(d);
                return;
            }
            d->call_id = callId;
            d->cnx_id = cnxId;
            d->media_port = CC_GetCnxRecPort(cnxId);
        }
        int rc = ctx->klass->notify_inc_req(ctx, msg, b->body);
        // A handler's 606 is passed on as 606, and -1 becomes 480. Any other result lets the call
        // go on.
        if (rc == 606 || rc == -1) {
            freeCall();
            osip_dialog_respond(d, tr, rc == 606 ? 606 : 480);
            osip_dialog_release(d);
            return;
        }
    }
    // The user agent decides on the collected offer. A missing callback also returns non-zero, so
    // the call is then refused.
    if (CallUa(UA_CB_NEW_CALL, d, tr, nullptr, nullptr) != 0) {
        // No acceptable media: the offer is refused and everything taken for it is given back.
        UA_TRACE(2, "on_first_invite: offer not acceptable, answering 488.");
        freeCall();
        osip_dialog_respond(d, tr, 488);
        osip_dialog_release(d);
        return;
    }
    // The call is left waiting in the INVITE server transaction. The final answer comes from
    // elsewhere.
    if (osip_dialog_respond(d, tr, 180) != 0) UA_TRACE(1, "on_first_invite: error - could not create a 180 Ringing.");
}

// The text of a message's first "application/sdp" body, or null.
const char* SdpBodyOf(osip_message_t* msg) {
    // The first body whose type is "application/sdp", compared without case, that also has text.
    // Types are freed on every pass.
    for (int pos = 0; !osip_list_eol(&msg->bodies, pos); ++pos) {
        auto* b = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, pos));
        char* type = nullptr;
        BodyType(msg, b, &type);
        bool sdp = type != nullptr && osip_strcasecmp(type, "application/sdp") == 0;
        osip_free(type);
        if (sdp && b->body != nullptr) return b->body;
    }
    return nullptr;
}

// A new offer inside the call: answered from the offer (its direction answered, our o= version
// raised); a changed address, port, codec or direction goes to call control, which moves, stops
// or resumes our RTP. An offer we cannot take is refused with 488 and the call goes on as it was.
void AnswerReoffer(OsipDialog* d, osip_transaction_t* tr, osip_message_t* msg, const char* offer) {
    // The SDP context is made if the call has none yet.
    BodyContext* ctx = osip_dialog_get_body_context(d, "application/sdp", true);
    CC_REMOTE_MEDIA before = d->remote_media;
    // Cleared so that only a successful parse of this offer can set iValid back to 1.
    d->remote_media.iValid = 0;
    d->remote_media.aiSdpPriv[1] = 0;  // the new offer's events, if any
    int rc = ctx != nullptr ? ctx->klass->notify_inc_req(ctx, msg, offer) : -1;
    // The offer is accepted only with a 200 from the handler and valid remote media. Otherwise the
    // saved media is restored, so RTP and later comparisons see the old values.
    if (rc != 200 || d->remote_media.iValid != 1) {
        UA_TRACE(2, "re-INVITE offer not acceptable (%d), answering 488.", rc);
        d->remote_media = before;
        osip_dialog_respond(d, tr, 488);
        return;
    }
    osip_dialog_respond(d, tr, 200);
    CC_REMOTE_MEDIA& now = d->remote_media;
    // A held peer may give 0.0.0.0 or port 0: our RTP keeps its last destination then.
    if (now.uiRemoteIp == 0 || now.iRemotePort <= 0) {
        now.uiRemoteIp = before.uiRemoteIp;
        now.iRemotePort = before.iRemotePort;
    }
    bool changed = now.uiRemoteIp != before.uiRemoteIp || now.iRemotePort != before.iRemotePort ||
                   now.iPayload != before.iPayload || now.aiSdpPriv[0] != before.aiSdpPriv[0] ||
                   now.aiSdpPriv[1] != before.aiSdpPriv[1] || now.bNoSend != before.bNoSend;
    // Call control is told only when something differs and a connection exists.
    if (changed && d->cnx_id >= 0) OSIP_OnRemoteUpdate(d);
}

void ist_invite_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    // An INVITE that matches no dialog is a new call.
    OsipDialog* d = osip_dialog_find_by_request(msg);
    if (d == nullptr) {
        on_first_invite(tr, msg);
        return;
    }
    UA_TRACE(2, "Receiving new invite for an existent call-leg!\n");
    // Stored in the incoming INVITE slot, where a CANCEL or BYE looks for it.
    osip_dialog_set_slot(d, SLOT_IN_INVITE, tr);
    if (d->dialog != nullptr) osip_dialog_update_osip_cseq_as_uas(d->dialog, msg);
    const char* offer = SdpBodyOf(msg);
    if (offer != nullptr) {
        AnswerReoffer(d, tr, msg, offer);
        return;
    }
    // A re-INVITE without SDP is answered 200 at once, and only then is the user agent told.
    osip_dialog_respond(d, tr, 200);
    CallUa(UA_CB_IN_DIALOG_REQUEST, d, tr, msg, nullptr);
}

void ist_ack_received(int, osip_transaction_t* tr, osip_message_t*) {
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d == nullptr) {
        UA_TRACE(2, "Ack for an inexistant call-leg !\n");
        return;
    }
    // The ACK to our 2xx makes the call established. An ACK after the call ended is ignored
    // quietly, and any other state is only traced.
    if (d->state == DLG_INVITED && d->dialog != nullptr) {
        osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
        d->state = DLG_ESTABLISHED;
    } else if (d->state != DLG_ENDED) {
        UA_TRACE(2, "ist_ack_received: dialog in bad state (%i)\n", d->state);
    }
}

// ---------------------------------------------------------------------------------------------
// Non-INVITE client transaction

void nict_1xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    OsipDialog* d = osip_uatransaction_dialog(tr);
    int code = msg->status_code;
    // Without a dialog, nothing is reported.
    if (d != nullptr) CallUa(UA_CB_RESPONSE, d, tr, msg, &code);
}

void nict_2xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    OsipDialog* d = osip_uatransaction_dialog(tr);
    // Only a REGISTER success has work to do. A 2xx to BYE, CANCEL or PRACK is ignored here.
    if (d == nullptr || !IsMethod(tr->orig_request, "REGISTER")) return;
    DebugTrace(MOD_SIP, 2, "REGISTER succeed!");
    // Both retry counters restart, so the next refresh again gets its full number of challenge and
    // 423 retries. g_registerTimeouts is not touched here.
    d->auth_count = 0;
    d->interval_retried = 0;
    char* aor = nullptr;
    // The To header as text serves as the address of record.
    if (tr->orig_request->to != nullptr) osip_to_to_str(tr->orig_request->to, &aor);
    if (aor != nullptr && d->ua != nullptr) {
        // A registration with non-zero expires adds the contact. Expires 0 (an unregister) or no
        // registration context removes it.
        if (d->regctxt != nullptr && d->regctxt->expires != 0) {
            OSIP_AddContact(d->ua, aor);
        } else {
            OSIP_RemoveContact(d->ua, aor);
        }
    }
    osip_free(aor);
    int code = 200;
    // The user agent is told 200 whatever 2xx arrived.
    CallUa(UA_CB_RESPONSE, d, tr, msg, &code);
}


void nict_4xx_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d == nullptr) return;
    int status = msg->status_code;
    // Tried once per registration: interval_retried blocks a loop if the registrar keeps answering
    // 423.
    if (status == 423 && IsMethod(tr->orig_request, "REGISTER") && d->regctxt != nullptr && !d->interval_retried) {
        // Interval too brief: asked again once with the registrar's minimum.
        osip_header_t* h = nullptr;
        long min = -1;
        if (osip_message_header_get_byname(msg, "min-expires", 0, &h) >= 0 && h != nullptr && h->hvalue != nullptr) {
            char* end = nullptr;
            min = strtol(h->hvalue, &end, 10);
            // The minimum must be a number strictly above the current expires and at most
            // kMaxExpires. For example, with expires 60, "Min-Expires: 3600" resends with 3600,
            // while "30" or "abc" falls through to the failure report.
            if (end == h->hvalue || min <= d->regctxt->expires || min > kMaxExpires) min = -1;
        }
        if (min > 0) {
            UA_TRACE(2, "REGISTER interval too brief: asked again with %ld s.", min);
            d->interval_retried = 1;
            d->regctxt->expires = static_cast<int>(min);
            // Also stored in the configuration, so later refreshes start from the registrar's
            // minimum.
            if (d->ua != nullptr && d->ua->config != nullptr) d->ua->config->iExpires = static_cast<int>(min);
            if (osip_dialog_register_resend(d) == 0) return;
        }
    }
    if (status == 401 || status == 407) {
        if (IsMethod(tr->orig_request, "BYE")) {
            // Up to two resends, and none at all when bye_auth is set. When it gives up, the
            // dialog is released without telling the user agent.
            if (d->auth_count < kMaxAuthResends && !d->bye_auth) {
                UA_TRACE(2, "User need to authenticate to BYE!\n");
                d->state = DLG_NEW;
                ++d->auth_count;
                osip_dialog_bye_with_authentication(d, msg, d->ua->password);
                return;
            }
            UA_TRACE(2, "Authentification aborted.\n");
            osip_dialog_release(d);
            return;
        }
        if (IsMethod(tr->orig_request, "REGISTER")) {
            if (d->auth_count < kMaxAuthResends && d->regctxt != nullptr) {
                DebugTrace(MOD_SIP, 2, "call osip_dialog_register_with_authentication().");
                d->state = DLG_NEW;
                ++d->auth_count;
                // The registration's own password is used, not the user agent's. If the resend
                // cannot be built, it counts as a failure below.
                if (osip_dialog_register_with_authentication(d, msg, d->regctxt->password) == 0) return;
            }
            // Credentials refused again (or none could be built): a failed registration.
            ReportFailure(d, tr, msg, status);
            osip_dialog_release(d);
            return;
        }
        // A challenged PRACK or CANCEL is not answered: the call's INVITE goes on and ends by its
        // own final response.
        UA_TRACE(2, "Authentification aborted.\n");
        return;
    }
    // Any other 4xx, or a 423 not retried, ends the transaction's dialog with a report.
    ReportFailure(d, tr, msg, status);
    osip_dialog_release(d);
}

// Every non-INVITE time-out comes here, and nict_register_failed ignores all but REGISTER.
void nict_timer_expired(int, osip_transaction_t* tr, osip_message_t*) { nict_register_failed(tr); }

// ---------------------------------------------------------------------------------------------
// Non-INVITE server transaction

void nist_register_received(int, osip_transaction_t* tr, osip_message_t*) {
    UA_TRACE(2, "nist_register_received: not fully implemented");
    // Incoming REGISTER is answered 405 with the methods we take.
    RespondNotAllowed(tr);
}

void nist_bye_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    OsipDialog* d = osip_dialog_find_by_request(msg);
    if (d == nullptr) {
        UA_TRACE(2, "Bye for an inexistant dialog !\n");
        // The BYE is answered in its own transaction, since no dialog matches.
        Respond(tr, 481);
        return;
    }
    // The INVITE slot is read first so that a still-pending INVITE can be answered after the BYE.
    osip_transaction_t* invite = d->tr[SLOT_IN_INVITE];
    osip_dialog_set_slot(d, SLOT_IN_BYE, tr);
    if (d->dialog != nullptr) osip_dialog_update_osip_cseq_as_uas(d->dialog, msg);
    // No ACK is awaited any more for our 2xx, as on a matching ACK in osip_ua_handle_stray.
    d->r2xx_active = 0;
    // The user agent learns of the hang-up before the BYE is answered.
    CallUa(UA_CB_REMOTE_BYE, d, tr, msg, nullptr);
    osip_dialog_respond(d, tr, 200);
    // A BYE in the early dialog leaves the INVITE still to be answered (RFC 3261 15.1.2).
    if (invite != nullptr && d->state == DLG_INVITED &&
        (invite->state == IST_PRE_PROCEEDING || invite->state == IST_PROCEEDING)) {
        osip_dialog_respond(d, invite, 487);
    }
    osip_dialog_release(d);
}

void nist_cancel_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    OsipDialog* d = osip_dialog_find_by_request(msg);
    if (d == nullptr) {
        // A CANCEL that matches no call is answered 481.
        Respond(tr, 481);
        return;
    }
    osip_dialog_set_slot(d, SLOT_IN_CANCEL, tr);
    // The CANCEL itself is always answered 200, even when there is nothing left to cancel.
    osip_dialog_respond(d, tr, 200);
    // Only an INVITE we received can be cancelled (RFC 3261 9.2).
    if (d->tr[SLOT_IN_INVITE] == nullptr || d->state == DLG_ESTABLISHED) {
        UA_TRACE(2, "null invite request!\n");
        return;
    }
    d->state = DLG_CANCELLED;
    // For the user agent, a remote cancel looks like a remote hang-up.
    CallUa(UA_CB_REMOTE_BYE, d, tr, msg, nullptr);
    osip_dialog_respond(d, d->tr[SLOT_IN_INVITE], 487);
    osip_dialog_release(d);
}

void nist_options_received(int, osip_transaction_t* tr, osip_message_t* msg) {
    UA_TRACE(3, "nist_options_received(): not fully implemented.\n");
    // The dialog may be null: an OPTIONS outside a call is answered too.
    OsipDialog* d = osip_dialog_find_by_request(msg);
    osip_message_t* resp = nullptr;
    if (osip_dialog_build_response(d, 200, msg, &resp) != 0 || resp == nullptr) {
        UA_TRACE(1, "nist_options_received: error - could not create a 200 ok.");
        return;
    }
    // A Contact is added from our local address only when the built response has none. The copy is
    // put into the response's list.
    if (osip_list_eol(&resp->contacts, 0)) {
        OsipUa* ua = OSIP_GetUa();
        if (ua != nullptr && ua->local_address != nullptr) {
            osip_from_t* c = nullptr;
            if (osip_from_clone(ua->local_address, &c) == 0) osip_list_add(&resp->contacts, c, -1);
        }
    }
    osip_message_set_allow(resp, kAllow);
    osip_message_set_accept(resp, kAccept);
    osip_message_set_supported(resp, kSupported);
    osip_uatransaction_send_response(tr, resp);
}

// An INFO is always accepted, and its body is not read.
void nist_info_received(int, osip_transaction_t* tr, osip_message_t*) { Respond(tr, 200); }

// Used for NOTIFY, SUBSCRIBE and any request with no handler of its own: 501.
void nist_unknown_received(int, osip_transaction_t* tr, osip_message_t*) { Respond(tr, 501); }

// ---------------------------------------------------------------------------------------------

void empty_message_cb(int, osip_transaction_t*, osip_message_t*) {}

// Transport errors are ignored here; the transaction's own time-outs report the failure.
void transport_error_cb(int, osip_transaction_t*, int) {}

void kill_ict(int, osip_transaction_t* tr) {
    // The stack ends timer D without a callback of its own; only that timer leaves its length at -1.
    if (tr->ict_context != nullptr && tr->ict_context->timer_d_length == -1) {
        UA_TRACE(1, "\r\n osip_ict_timeout_d_event %d, ", tr->transactionid);
    }
    UA_TRACE(3, "\r\n Ict-Transaction %i killed.\n", tr->transactionid);
    // Each of the four kill callbacks ends in osip_uatransaction_removed, which unlinks the
    // transaction from its dialog.
    osip_uatransaction_removed(tr);
}
void kill_ist(int, osip_transaction_t* tr) {
    UA_TRACE(3, "\r\n Ist-Transaction %i killed.\n", tr->transactionid);
    osip_uatransaction_removed(tr);
}
void kill_nict(int, osip_transaction_t* tr) {
    UA_TRACE(3, "\r\n Nict-Transaction %p %i killed.\n", static_cast<void*>(tr), tr->transactionid);
    osip_uatransaction_removed(tr);
}
void kill_nist(int, osip_transaction_t* tr) {
    UA_TRACE(3, "\r\n Nist-Transaction %i killed.\n", tr->transactionid);
    osip_uatransaction_removed(tr);
}

const char* TagOfTo(osip_message_t* msg) {
    osip_generic_param_t* p = nullptr;
    static char kTag[] = "tag";
    // Null when the message has no To header or the To has no tag parameter.
    if (msg->to == nullptr || osip_generic_param_get_byname(&msg->to->gen_params, kTag, &p) != 0 || p == nullptr) {
        return nullptr;
    }
    return p->gvalue;
}

bool SameCseq(osip_message_t* a, int number) {
    // Compares the CSeq number after atoi, so a non-numeric number counts as 0.
    return a != nullptr && a->cseq != nullptr && a->cseq->number != nullptr && atoi(a->cseq->number) == number;
}

}  // namespace

void osip_uatransaction_proceeding_timeout(osip_transaction_t* tr) {
    // Lets the dialog code run the timer B path itself. A null transaction is ignored.
    if (tr != nullptr) ict_timer_b_expired(0, tr, nullptr);
}

void osip_uatransaction_register_callbacks(osip_t* osip) {
    // Every message type first gets the no-op callback, so no slot is left unset. The lines below
    // then replace the ones handled here, which is why this loop must come first.
    for (int type = 0; type < OSIP_MESSAGE_CALLBACK_COUNT; ++type) osip_set_message_callback(osip, type, empty_message_cb);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_1XX_RECEIVED, ict_1xx_received);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_2XX_RECEIVED, ict_2xx_received);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN, ict_2xx_received_again);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_3XX_RECEIVED, ict_3xx_received);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_4XX_RECEIVED, ict_4xx_received);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_5XX_RECEIVED, failure_received);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_6XX_RECEIVED, failure_received);
    osip_set_message_callback(osip, OSIP_IST_INVITE_RECEIVED, ist_invite_received);
    osip_set_message_callback(osip, OSIP_IST_ACK_RECEIVED, ist_ack_received);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_1XX_RECEIVED, nict_1xx_received);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_2XX_RECEIVED, nict_2xx_received);
    // A REGISTER or BYE is not redirected: a 3xx is its failure.
    osip_set_message_callback(osip, OSIP_NICT_STATUS_3XX_RECEIVED, failure_received);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_4XX_RECEIVED, nict_4xx_received);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_5XX_RECEIVED, failure_received);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_6XX_RECEIVED, failure_received);
    osip_set_message_callback(osip, OSIP_NIST_REGISTER_RECEIVED, nist_register_received);
    osip_set_message_callback(osip, OSIP_NIST_BYE_RECEIVED, nist_bye_received);
    osip_set_message_callback(osip, OSIP_NIST_OPTIONS_RECEIVED, nist_options_received);
    osip_set_message_callback(osip, OSIP_NIST_CANCEL_RECEIVED, nist_cancel_received);
    osip_set_message_callback(osip, OSIP_NIST_INFO_RECEIVED, nist_info_received);
    osip_set_message_callback(osip, OSIP_NIST_NOTIFY_RECEIVED, nist_unknown_received);
    osip_set_message_callback(osip, OSIP_NIST_SUBSCRIBE_RECEIVED, nist_unknown_received);
    osip_set_message_callback(osip, OSIP_NIST_UNKNOWN_REQUEST_RECEIVED, nist_unknown_received);
    osip_set_message_callback(osip, OSIP_ICT_STATUS_TIMEOUT, ict_timer_b_expired);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_TIMEOUT, nict_timer_expired);
    osip_set_kill_transaction_callback(osip, OSIP_ICT_KILL_TRANSACTION, kill_ict);
    osip_set_kill_transaction_callback(osip, OSIP_IST_KILL_TRANSACTION, kill_ist);
    osip_set_kill_transaction_callback(osip, OSIP_NICT_KILL_TRANSACTION, kill_nict);
    osip_set_kill_transaction_callback(osip, OSIP_NIST_KILL_TRANSACTION, kill_nist);
    for (int type = 0; type < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++type) {
        osip_set_transport_error_callback(osip, type, transport_error_cb);
    }
    // Every message of this stack is sent through UDP.
    osip_set_cb_send_message(osip, osip_udp_send);
}

osip_transaction_t* osip_uatransaction_new(OsipDialog* d, osip_message_t* request) {
    // A null dialog or request is traced through UA_CHECK and yields null.
    if (!UA_CHECK(NULL != d && NULL != request, kFile)) return nullptr;
    if (d->ua == nullptr || d->ua->manager == nullptr) return nullptr;
    OsipUa* ua = d->ua;
    // Only INVITE gets an INVITE client transaction; every other method gets a non-INVITE one.
    osip_fsm_type_t type = IsMethod(request, "INVITE") ? ICT : NICT;
    osip_transaction_t* tr = nullptr;
    if (osip_transaction_init(&tr, type, ua->manager->osip, request) != 0 || tr == nullptr) return nullptr;
    osip_transaction_set_out_socket(tr, ua->manager->main_socket);
    // Destination: the proxy, the registrar for REGISTER, the second proxy, the first Route, the
    // request URI.
    const osip_uri_t* dest = ua->outbound_proxy;
    // For example, with no outbound proxy and a registrar set, a REGISTER goes to the registrar
    // while an INVITE goes to proxy2, then to the first Route, then to the request URI.
    if (dest == nullptr && IsMethod(request, "REGISTER")) dest = ua->registrar;
    if (dest == nullptr) dest = ua->proxy2;
    if (dest == nullptr) {
        auto* route = static_cast<osip_route_t*>(osip_list_get(&request->routes, 0));
        if (route != nullptr) dest = route->url;
    }
    if (dest == nullptr) dest = request->req_uri;
    const char* host = (dest != nullptr && dest->host != nullptr) ? dest->host : "";
    // A missing port, "0" or text that is not a number gives 5060.
    int port = (dest != nullptr && dest->port != nullptr) ? atoi(dest->port) : 5060;
    if (port <= 0) port = 5060;
    osip_uatransaction_set_dest(tr, host, port);
    // Methods without a slot of their own share SLOT_SPARE. A second one replaces the first in
    // that slot.
    int slot = SLOT_SPARE;
    if (IsMethod(request, "INVITE")) slot = SLOT_OUT_INVITE;
    if (IsMethod(request, "REGISTER")) slot = SLOT_OUT_REGISTER;
    if (IsMethod(request, "BYE")) slot = SLOT_OUT_BYE;
    if (IsMethod(request, "CANCEL")) slot = SLOT_OUT_CANCEL;
    if (IsMethod(request, "PRACK")) slot = SLOT_OUT_PRACK;
    osip_dialog_set_slot(d, slot, tr);
    return tr;
}

// Both outputs are cleared first, so they are null and 0 on any failure. The host points into the
// transaction's context, and the caller does not free it.
int osip_uatransaction_get_dest(osip_transaction_t* tr, char** host, int* port) {
    *host = nullptr;
    *port = 0;
    if (tr == nullptr) return -1;
    if (tr->ctx_type == ICT && tr->ict_context != nullptr) {
        *host = tr->ict_context->destination;
        *port = tr->ict_context->port;
        return 0;
    }
    if (tr->ctx_type == NICT && tr->nict_context != nullptr) {
        *host = tr->nict_context->destination;
        *port = tr->nict_context->port;
        return 0;
    }
    return -1;
}

// The host is copied before it is handed to the context, so the caller keeps its own string.
// Server transactions are left untouched.
void osip_uatransaction_set_dest(osip_transaction_t* tr, const char* host, int port) {
    if (tr == nullptr || host == nullptr) return;
    if (tr->ctx_type == ICT && tr->ict_context != nullptr) osip_ict_set_destination(tr->ict_context, UA_STRDUP(host), port);
    if (tr->ctx_type == NICT && tr->nict_context != nullptr) osip_nict_set_destination(tr->nict_context, UA_STRDUP(host), port);
}

// The response is consumed in every case: it is freed when it cannot be wrapped in an event. Once
// queued, 0 is returned whatever the queueing result.
int osip_uatransaction_send_response(osip_transaction_t* tr, osip_message_t* resp) {
    osip_event_t* evt = osip_new_outgoing_sipmessage(resp);
    if (evt == nullptr) {
        osip_message_free(resp);
        return -1;
    }
    // The event carries the transaction's id so that the stack routes it to this transaction.
    evt->transactionid = tr->transactionid;
    osip_uatransaction_add_event(tr, evt);
    return 0;
}

int osip_uatransaction_add_event(osip_transaction_t* tr, osip_event_t* evt) {
    if (tr == nullptr || evt == nullptr) return -1;
    OsipManager* m = ManagerOf(tr);
    // On the stack's own thread, the event is added without taking the manager lock. Other threads
    // lock the manager around the add.
    bool onDaemon = osip_manager_on_daemon(m);
    if (!onDaemon && m != nullptr) osip_manager_lock(m);
    int rc = osip_transaction_add_event(tr, evt);
    if (!onDaemon && m != nullptr) osip_manager_unlock(m);
    // Wakes the stack so that the queued event is processed without waiting for its next turn.
    osip_manager_wake(m);
    return rc;
}

OsipDialog* osip_uatransaction_dialog(osip_transaction_t* tr) {
    // The dialog lives in the transaction's reserved pointer. It is null once
    // osip_uatransaction_removed has detached it.
    return tr != nullptr ? static_cast<OsipDialog*>(osip_transaction_get_reserved1(tr)) : nullptr;
}

void osip_uatransaction_set_dialog(osip_transaction_t* tr, OsipDialog* d) {
    if (tr != nullptr) osip_transaction_set_reserved1(tr, d);
}

void osip_uatransaction_removed(osip_transaction_t* tr) {
    OsipManager* m = ManagerOf(tr);
    if (m != nullptr) osip_remove_transaction(m->osip, tr);
    OsipDialog* d = osip_uatransaction_dialog(tr);
    if (d != nullptr) {
        bool empty = true;
        // Clears every slot that points to this transaction, and checks whether any slot still
        // holds another one.
        for (int i = 0; i < SLOT_COUNT; ++i) {
            if (d->tr[i] == tr) d->tr[i] = nullptr;
            empty = empty && d->tr[i] == nullptr;
        }
        // Detached, so that any callback after this sees no dialog.
        osip_uatransaction_set_dialog(tr, nullptr);
        // A dialog left with no transactions while still inviting would never be released
        // otherwise.
        if (empty && d->state == DLG_INVITING) {
            // An INVITE that got no response at all, on a live connection, is reported with -1,
            // unless a failure was reported already.
            if (tr->ctx_type == ICT && tr->last_response == nullptr && !d->failure_reported && d->cnx_id >= 0) {
                ReportFailure(d, tr, nullptr, -1);
            }
            osip_dialog_release(d);
        }
    }
    // The transaction is handed to the manager only after the dialog has let go of it.
    osip_manager_kill_transaction(m, tr);
}

void nict_register_failed(osip_transaction_t* tr) {
    if (tr == nullptr || !IsMethod(tr->orig_request, "REGISTER")) return;
    // For example, the first and second REGISTER time-outs pass silently. The third reports
    // VOIP_CODE_REG_FAILED and sets the count back to 0.
    if (++g_registerTimeouts >= 3) {
        g_registerTimeouts = 0;
        // The dialog may be null, in which case the global user agent is told.
        OsipDialog* d = osip_uatransaction_dialog(tr);
        ReportFailure(d, tr, nullptr, VOIP_CODE_REG_FAILED);
    }
}

int nict_register_timeout_count() { return g_registerTimeouts; }
void nict_register_timeout_reset() { g_registerTimeouts = 0; }

bool osip_ua_handle_stray(OsipManager* m, osip_event_t* evt) {
    // Handles messages that matched no transaction. Returns true when one was consumed here and
    // false to leave it to the caller.
    if (m == nullptr || m->ua == nullptr || evt == nullptr || evt->sip == nullptr) return false;
    osip_message_t* msg = evt->sip;
    if (MSG_IS_RESPONSE(msg)) {
        // Of responses, only a 2xx to INVITE is looked at: it is the retransmitted answer whose
        // ACK we send ourselves.
        if (msg->status_code < 200 || msg->status_code >= 300 || msg->cseq == nullptr ||
            msg->cseq->method == nullptr || strcmp(msg->cseq->method, "INVITE") != 0) {
            return false;
        }
        OsipDialog* d = osip_dialog_find_by_response_tags(msg);
        if (d != nullptr) {
            // A 2xx from a known dialog is a retransmission. The stored ACK is sent again when its
            // CSeq matches, and the message is consumed either way.
            if (d->last_ack != nullptr && SameCseq(d->last_ack, atoi(msg->cseq->number))) osip_dialog_resend_ack(d);
            return true;
        }
        d = osip_dialog_find_by_callleg(msg);
        if (d == nullptr) return false;
        // Our dialog already has a peer tag, and this 2xx carries another To tag: it is a second
        // fork's answer, which osip_dialog_end_fork deals with.
        if (d->dialog != nullptr && d->dialog->remote_tag != nullptr && TagOfTo(msg) != nullptr) {
            osip_dialog_end_fork(d, msg);
        } else if (d->last_ack != nullptr && SameCseq(d->last_ack, atoi(msg->cseq->number))) {
            osip_dialog_resend_ack(d);
        }
        return true;
    }
    if (IsMethod(msg, "ACK")) {
        OsipDialog* d = osip_dialog_find_by_callleg(msg);
        if (d == nullptr) return false;
        // The ACK for our 2xx stops its retransmission. The ACK also confirms an invited call
        // here, as ist_ack_received does.
        if (d->r2xx_active && SameCseq(msg, d->r2xx_cseq)) d->r2xx_active = 0;
        if (d->state == DLG_INVITED && d->dialog != nullptr) d->state = DLG_ESTABLISHED;
        return true;
    }
    if (IsMethod(msg, "INVITE")) {
        OsipDialog* d = osip_dialog_find_by_callleg(msg);
        // An INVITE is taken here only as a repeat of the one our stored 2xx answered, matched by
        // CSeq, and is met with that 2xx again.
        if (d == nullptr || d->last_2xx == nullptr || !SameCseq(msg, d->r2xx_cseq)) return false;
        osip_dialog_resend_2xx(d);
        return true;
    }
    return false;
}
