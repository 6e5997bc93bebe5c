#pragma once
// Reading the codec configuration a stream carries: the H.264 parameter sets
// (in Annex B units or an AVCDecoderConfigurationRecord, see H264Units.h),
// the picture size they give, and what an AAC AudioSpecificConfig says. Used
// to notice when a stream changes its configuration in the middle.
#include <cstdint>
#include <vector>

#include "media/codec/H264Units.h"

// Shown picture size (cropping applied), profile and level of an Annex B
// access unit that carries its parameter sets and a picture; false when
// they cannot be read from it.
bool H264StreamInfo(const uint8_t* data, int size, int* width, int* height, int* profile, int* level);

// Sample rate and channel count of an AudioSpecificConfig; false when it
// cannot be read (channel count 0 when a program config element sets it).
bool ReadAudioSpecificConfig(const uint8_t* asc, int size, int* sampleRate, int* channels);
