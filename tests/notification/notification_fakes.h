/*
 * Provides fakes for the audio engine, the platform's notification surface and the card overlay,
 * and a collector for log lines. Each fake writes into a Log or State struct that the test owns
 * and passes by raw pointer, so results stay readable after the fake has been handed over to the
 * service under test. That struct therefore has to outlive the fake. The flags in the State
 * structs are read at the time of the call, so a test can change them between calls.
 */
#pragma once

#include <map>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "common/services/audio_service.h"
#include "common/services/notification/in_app_notification_presenter.h"
#include "common/services/notification/local_notification_facility.h"

namespace morvi::test {

// Records every backend call; the engine can be told not to start, files not to load or play.
class RecordingAudioBackend final : public AudioCueBackend
{
public:
    struct Log
    {
        QStringList loaded;
        QStringList played;
        int stops = 0;
        int disposes = 0;
        int inits = 0;
    };

    // Paths in failing are refused by both init and playAsset; the other paths succeed.
    explicit RecordingAudioBackend(Log* log, bool engineStarts = true, QStringList failing = {})
        : m_log(log)
        , m_engineStarts(engineStarts)
        , m_failing(std::move(failing))
    {
    }

    AudioBackendInit init(const QStringList& assetPaths) override
    {
        // Counted before the engine check, so that refused starts show up as well.
        ++m_log->inits;
        if (!m_engineStarts)
            return {false, QStringLiteral("no_audio_output"), {}};
        // Single files that fail do not fail the start: with {a, b} and b failing, the result is
        // still ok, loaded gets a and failedAssets gets b.
        AudioBackendInit result{true, {}, {}};
        for (const QString& path : assetPaths) {
            if (m_failing.contains(path))
                result.failedAssets.append(path);
            else
                m_log->loaded.append(path);
        }
        return result;
    }
    AudioPlayOutcome playAsset(const QString& assetPath, double) override
    {
        if (m_failing.contains(assetPath))
            return {false, QStringLiteral("asset_missing")};
        // Reached by successful plays only, so played does not list refused cues.
        m_log->played.append(assetPath);
        return {true, {}};
    }
    void stop() override { ++m_log->stops; }
    void dispose() override { ++m_log->disposes; }

private:
    Log* m_log;
    bool m_engineStarts;
    QStringList m_failing;
};

// A notification surface that keeps what it was asked to show and can click a toast.
class FakeNotificationFacility final : public LocalNotificationFacility
{
public:
    struct State
    {
        bool initOk = true;
        bool permission = true;
        bool showOk = true;
        int initCalls = 0;
        LocalNotificationIdentity identity;
        std::vector<SystemToast> shown;
        ClickHandler onClick;
    };

    explicit FakeNotificationFacility(State* state)
        : m_state(state)
    {
    }
    FacilityResult initialize(const LocalNotificationIdentity& identity, ClickHandler onClick) override
    {
        ++m_state->initCalls;
        m_state->identity = identity;
        // Identity and handler are stored even when the result is a refusal; a test can call
        // onClick to act as a click on a toast.
        m_state->onClick = std::move(onClick);
        return {m_state->initOk, m_state->initOk ? QString() : QStringLiteral("refused")};
    }
    bool requestPermission() override { return m_state->permission; }
    // The toast is taken by value so that it lives in the coroutine's own frame and does not
    // depend on the caller's object.
    QCoro::Task<FacilityResult> show(SystemToast toast) override
    {
        if (!m_state->showOk)
            co_return FacilityResult{false, QStringLiteral("refused")};
        m_state->shown.push_back(toast);
        co_return FacilityResult{true, {}};
    }

private:
    State* m_state;
};

// Card host that keeps cards as plain entries with their position.
class FakeCardHost final : public NotificationCardHost
{
public:
    struct Card
    {
        QString recordId;
        // -1 marks a card that was added but not yet placed.
        int rightInset = -1;
        int top = -1;
        std::function<void()> onTap;
        std::function<void()> onClose;
    };
    struct State
    {
        bool hasOverlay = true;
        // Ids only grow, so walking the map gives the cards in the order they were added.
        std::map<CardId, Card> cards;
        int removed = 0;
    };

    explicit FakeCardHost(State* state)
        : m_state(state)
    {
    }
    CardId addCard(const AppNotificationRecord& record, std::function<void()> onTap,
                   std::function<void()> onClose) override
    {
        // 0 means that no card was made; real ids start at 1 and are not reused.
        if (!m_state->hasOverlay)
            return 0;
        const CardId id = m_next++;
        m_state->cards[id] = Card{record.id, -1, -1, std::move(onTap), std::move(onClose)};
        return id;
    }
    void placeCard(CardId card, int rightInset, int top) override
    {
        // at() throws for an unknown id, so placing a card that was already removed does not pass
        // unnoticed.
        auto& c = m_state->cards.at(card);
        c.rightInset = rightInset;
        c.top = top;
    }
    void removeCard(CardId card) override
    {
        // erase returns 0 or 1, so removing the same card twice is counted once.
        m_state->removed += static_cast<int>(m_state->cards.erase(card));
    }

private:
    State* m_state;
    CardId m_next = 1;
};

// Collects warning lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The handler is a plain function without an object, so the instance is reached through
        // this static pointer. Keep one capture alive at a time: a second one takes the pointer
        // over and leaves it null when it ends.
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    int countContaining(const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        // Messages are not passed on to the previous handler, so they do not appear in the test
        // output while a capture lives.
        if (s_current && type >= QtWarningMsg)
            s_current->lines.append(msg);
    }
    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace morvi::test
