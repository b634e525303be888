// What the engines and every class algorithm keep of their latest configuration, in this
// order: the error flag (a check of the record refused it), the last result code, the ready
// flag (it succeeded; the engines call it configured), then the copy of the record.
#pragma once

#include <cstdint>

#include "HcBase.h"

template <class Record>
class CHcFtrConfigHead
{
public:
    bool HasError() const { return m_bError != 0; }
    HRESULT LastCode() const { return m_lastCode; }
    // The record of the latest configuration attempt, the caller's pointers included.
    const Record& Config() const { return m_config; }
    // A refusal found outside the configuration, such as a number of initial values.
    void SetError(HRESULT code)
    {
        m_bError = 1;
        m_lastCode = code;
    }

protected:
    void ClearHead()
    {
        m_bError = 0;
        m_lastCode = S_OK;
        m_bReady = 0;
        m_config = Record{};
    }

    // The start of every configuration: the head cleared; a null record answers
    // FTR_E_NO_CONFIG with the error flag clear; else the whole record is copied and check()
    // runs on the copy, a refusal setting the error flag. S_OK to go on.
    template <class Check>
    HRESULT BeginConfigure(const Record* config, Check check)
    {
        ClearHead();
        if (config == nullptr)
        {
            m_lastCode = FTR_E_NO_CONFIG;
            return m_lastCode;
        }
        m_config = *config;
        HRESULT result = check();
        return HcFailed(result) ? Fail(result) : S_OK;
    }

    HRESULT Fail(HRESULT code)
    {
        SetError(code);
        return code;
    }

    // The checks of a call's arguments against the configured block, in their order, the
    // block's size formed in 64 bits; a refusal sets the error flag. S_OK to go on.
    HRESULT CheckCallArguments(const double* input, uint32_t inputBytes, const double* output, uint32_t outputBytes)
    {
        const uint64_t expectedBytes = static_cast<uint64_t>(m_config.nChannels) * m_config.nSamples * sizeof(double);
        if (inputBytes != expectedBytes)
            return Fail(FTR_E_INPUT_SIZE);
        if (outputBytes < inputBytes)
            return Fail(FTR_E_OUTPUT_SIZE);
        if (input == nullptr)
            return Fail(FTR_E_NO_INPUT);
        if (output == nullptr)
            return Fail(FTR_E_NO_OUTPUT);
        return S_OK;
    }

    // The answer of a call while not ready: the failure of the latest configuration, or
    // FTR_E_NOT_CONFIGURED when there was none; kept as the last code.
    HRESULT NotReady()
    {
        if (!HcFailed(m_lastCode))
            m_lastCode = FTR_E_NOT_CONFIGURED;
        return m_lastCode;
    }

    // After the arguments of a call passed: S_OK, the last code cleared, when ready; else the
    // answer of NotReady.
    HRESULT ReadyForWork()
    {
        if (m_bReady == 0)
            return NotReady();
        m_lastCode = S_OK;
        return S_OK;
    }

    // The start of a call on the configured block: its arguments, then ReadyForWork.
    HRESULT BeginCall(const double* input, uint32_t inputBytes, const double* output, uint32_t outputBytes)
    {
        HRESULT result = CheckCallArguments(input, inputBytes, output, outputBytes);
        return HcFailed(result) ? result : ReadyForWork();
    }

    uint8_t m_bError = 0;
    HRESULT m_lastCode = S_OK;
    uint8_t m_bReady = 0;
    Record m_config{};
};
