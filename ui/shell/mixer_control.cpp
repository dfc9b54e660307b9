// CMicrophoneMixer: the speaker mute and the recording source of the system's mixer, and the
// frame's two mute buttons that follow it.
#include "ui/shell/mixer_control.h"

#include <QAbstractButton>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>

#include "common/debug.h"
#include "platform/card_mixer.h"
#include "ui/shell/shell_config.h"


namespace shell {

// ---------------------------------------------------------------------------------------------
CMicrophoneMixer::CMicrophoneMixer(std::unique_ptr<MixerDevice> device) : device_(std::move(device)) {}

CMicrophoneMixer::~CMicrophoneMixer() {
    if (device_ && m_bOpen) device_->Close();
}

int CMicrophoneMixer::OpenMicrophoneMixer() {
    m_bMicAvailable = 0;
    if (!device_) return 0;
    m_nMixerDevices = device_->DeviceCount();
    if (m_nMixerDevices <= 0) return 0;
    if (!device_->Open()) return 0;
    m_bOpen = true;
    if (!device_->HasSpeakerMute()) return 0;

    std::vector<MixerSource> sources;
    uint32_t type = 0;
    if (!device_->GetSelector(&type, &sources) || (type != kSelectorTypeMixer && type != kSelectorTypeMux)) return 0;
    m_dwSelectorType = type;
    m_nSources = static_cast<int>(sources.size());
    if (m_nSources == 0) return 0;
    m_nMicIndex = m_nSources;
    for (int i = 0; i < m_nSources; ++i)
        if (sources[i].componentType == kComponentMicrophone) {
            m_nMicIndex = i;
            break;
        }
    if (m_nMicIndex == m_nSources)
        for (int i = 0; i < m_nSources; ++i)
            if (sources[i].name == "Microphone") {
                m_nMicIndex = i;
                break;
            }
    m_nOtherIndex = m_nMicIndex == 0 ? m_nSources - 1 : 0;
    m_bMicAvailable = m_nMicIndex < m_nSources ? 1 : 0;
    return m_bMicAvailable;
}

int CMicrophoneMixer::SetSpeakerMute(int value) {
    if (!m_bOpen || !m_bMicAvailable) return 0;
    return device_->SetSpeakerMute(value) ? 1 : 0;
}

int CMicrophoneMixer::GetSpeakerMute(int* value) {
    if (!m_bOpen || !m_bMicAvailable || !value) return 0;
    return device_->GetSpeakerMute(value) ? 1 : 0;
}

bool CMicrophoneMixer::MicUsable() const {
    return m_bOpen && m_nSources > 0 && m_nMicIndex < m_nSources && m_bMicAvailable;
}

int CMicrophoneMixer::GetMicrophoneSelected(int* value) {
    if (!MicUsable() || !value) return 0;
    std::vector<int> values;
    if (!device_->GetSelectorValues(&values) || static_cast<int>(values.size()) != m_nSources) return 0;
    *value = values[m_nMicIndex];
    return 1;
}

int CMicrophoneMixer::SetMicrophone(int mode) {
    if (!MicUsable() || mode < 0 || mode > 2) return 0;
    std::vector<int> values;
    if (!device_->GetSelectorValues(&values) || static_cast<int>(values.size()) != m_nSources) return 0;
    if (mode != 0 && m_dwSelectorType == kSelectorTypeMux) std::fill(values.begin(), values.end(), 0);
    if (mode == 2) values[m_nOtherIndex] = 1;
    else values[m_nMicIndex] = mode;
    // A multiplexer always takes one source: a write that leaves none is refused, as the device would.
    if (m_dwSelectorType == kSelectorTypeMux && std::count(values.begin(), values.end(), 0) == m_nSources) return 0;
    return device_->SetSelectorValues(values) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
MuteButtons::MuteButtons(CMicrophoneMixer* mixer, QAbstractButton* speaker, QAbstractButton* mic, QObject* parent)
    : QObject(parent), mixer_(mixer), speaker_(speaker), mic_(mic) {
    if (MixerDevice* d = mixer_ ? mixer_->Device() : nullptr) {
        const int fd = d->ChangeFd();
        if (fd >= 0) {
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] {
                mixer_->Device()->TakeChanges();
                OnMixerChange();
            });
        }
    }
    OnMixerChange();
    Retext();
}

void MuteButtons::Retext() {
    RetextSpeaker();
    RetextMic();
}

void MuteButtons::RetextSpeaker() {
    if (speaker_)
        speaker_->setToolTip(speaker_->isChecked() ? ToolTipText("tool_tip", "10", "Free Speaker Mute")
                                                   : ToolTipText("tool_tip", "4", "Speaker Mute"));
}

void MuteButtons::RetextMic() {
    if (mic_)
        mic_->setToolTip(mic_->isChecked() ? ToolTipText("tool_tip", "11", "Free Mic Mute")
                                           : ToolTipText("tool_tip", "5", "Mic Mute"));
}

void MuteButtons::OnSpeakerMute() {
    if (!speaker_) return;
    RetextSpeaker();
    mixer_->SetSpeakerMute(speaker_->isChecked() ? 1 : 0);
}

void MuteButtons::OnMicMute() {
    if (!mic_) return;
    // The tip follows the press; a mixer that refuses only sets the buttons back.
    RetextMic();
    int ok;
    if (mic_->isChecked()) {
        ok = mixer_->SetMicrophone(0);
        if (!ok) ok = mixer_->SetMicrophone(2);
    } else {
        ok = mixer_->SetMicrophone(1);
    }
    if (!ok) OnMixerChange();
}

void MuteButtons::OnMixerChange() {
    int value = 0;
    if (speaker_ && mixer_->GetSpeakerMute(&value)) speaker_->setChecked(value != 0);
    if (mic_ && mixer_->GetMicrophoneSelected(&value)) mic_->setChecked(value != 1);
}

// ---------------------------------------------------------------------------------------------
namespace {

// The card's mixer of the platform layer; a source whose name holds "Mic" is a microphone.
class SystemMixer : public MixerDevice {
public:
    explicit SystemMixer(std::unique_ptr<plat::CardMixer> card) : card_(std::move(card)) {}
    int DeviceCount() override { return card_->CardCount(); }
    bool Open() override {
        if (card_->Open()) return true;
        DebugTrace(MOD_SYSTEM, 2, "mixer cannot be opened");
        return false;
    }
    void Close() override { card_->Close(); }
    bool HasSpeakerMute() override { return card_->HasSpeakerSwitch(); }
    bool GetSpeakerMute(int* value) override {
        bool on = false;
        if (!card_->GetSpeakerSwitch(&on)) return false;
        *value = on ? 0 : 1;
        return true;
    }
    bool SetSpeakerMute(int value) override { return card_->SetSpeakerSwitch(value == 0); }
    bool GetSelector(uint32_t* type, std::vector<MixerSource>* sources) override {
        bool mux = false;
        std::vector<std::string> names;
        sources->clear();
        if (!card_->GetSelector(&mux, &names)) return false;
        *type = mux ? kSelectorTypeMux : kSelectorTypeMixer;
        for (const std::string& n : names)
            sources->push_back({n, n.find("Mic") != std::string::npos ? kComponentMicrophone : 0});
        return true;
    }
    bool GetSelectorValues(std::vector<int>* values) override { return card_->GetSelectorValues(values); }
    bool SetSelectorValues(const std::vector<int>& values) override { return card_->SetSelectorValues(values); }
    int ChangeFd() override { return card_->ChangeFd(); }
    void TakeChanges() override { card_->TakeChanges(); }

private:
    std::unique_ptr<plat::CardMixer> card_;
};

}  // namespace

std::unique_ptr<MixerDevice> CreateSystemMixer() {
    std::unique_ptr<plat::CardMixer> card = plat::CreateCardMixer();
    if (!card) return nullptr;
    return std::make_unique<SystemMixer>(std::move(card));
}

}  // namespace shell
