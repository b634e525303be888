// Page-level memory for real-time contexts: reservations of system address space whose pages
// are committed and decommitted by writing their page-table entries through the self-map of the
// binding's page-table record, and per-page protection and entry changes. Nothing here runs on a
// real-time stack: such a call answers null, 0 or false.
#pragma once

#include <cstdint>

#include <ntddk.h>
#include "OsRecursiveSpinLock.h"

// Guards the reservation list.
extern COsRecursiveSpinLock OsPageMapLock;

// At driver entry, before anything can reserve pages.
void OsInitPageMapLock();
// At unload; the lock holds nothing to give back.
void OsDeletePageMapLock();

// Allocation and free types, and protections, as the virtual-memory API names them.
constexpr uint32_t OS_MEM_COMMIT = 0x1000;
constexpr uint32_t OS_MEM_RESERVE = 0x2000;
constexpr uint32_t OS_MEM_RESERVE_AND_COMMIT = 0x3000;
constexpr uint32_t OS_MEM_DECOMMIT = 0x4000;
constexpr uint32_t OS_MEM_RELEASE = 0x8000;
constexpr uint32_t OS_PAGE_NOACCESS = 0x01;
constexpr uint32_t OS_PAGE_READONLY = 0x02;
constexpr uint32_t OS_PAGE_READWRITE = 0x04;
constexpr uint32_t OS_PAGE_EXECUTE_READ = 0x20;
constexpr uint32_t OS_PAGE_EXECUTE_READWRITE = 0x40;
constexpr uint32_t OS_PAGE_NOCACHE = 0x200;

// A reservation: the reservation MDL describes the reserved range, the page after a header page
// whose entry is the template of committed pages. Its chain holds the header page's MDL, then
// the commits' page lists in the order they were made. From the own pool.
struct OsReservationNode
{
    PMDL reservation;
    OsReservationNode* next;
    COsRecursiveSpinLock lock;  // guards the chain
};

// The reservations in the order they were made.
extern OsReservationNode* OsReservationList;

// By type: commit inside a reservation, reserve (the answer is the reserved range's start) or
// both; null on failure, which leaves nothing made. The protection is not used: committed pages
// carry the header page's attributes.
void* OsVirtualAlloc(void* address, uint64_t size, uint32_t allocationType, uint32_t protection);
// Decommits the commit starting at the address (1, whatever it found) or releases the whole
// reservation the address lies in (1); 0 for an address outside every reservation.
uint32_t OsVirtualFree(void* address, uint64_t unusedSize, uint32_t freeType, uint32_t unused);

// Address space for the size after a header page; null when anything cannot be had (nothing
// is kept) or the size does not fit an MDL.
PMDL OsReserveMapping(uint64_t size);
void OsReleaseReservation(PMDL reservation);
OsReservationNode* OsFindReservation(void* address);
// Commits pages for the size at the address, which must lie with every page it needs inside
// the reservation; the bytes obtained (possibly fewer) go to `committed`.
void* OsCommitPages(OsReservationNode* node, void* address, uint64_t size, uint32_t protection,
                    uint32_t* committed);
// Only the start of a commit selects it.
uint32_t OsDecommitPages(OsReservationNode* node, void* address);

// The page-table entry of the address, or null without a self-map.
void* OsGetPteAddress(void* address);
// Protection 0 only reports the old protection. A page without a page number cannot be changed.
bool OsSetPageProtection(void* page, uint32_t protection, uint32_t* oldProtection);
// Every page the range touches; when their old protections disagree every page is put back
// and the answer is false.
bool OsProtectRange(void* address, uint64_t size, uint32_t protection, uint32_t* oldProtection);
bool OsExchangePte(void* page, uint64_t* oldEntry, uint64_t newEntry);
// Stores the low word only, without invalidating the translation.
bool OsSetPteLow(void* page, const uint32_t* lowWord);
// Puts the physical page into an entry that holds none, with the attribute bits at bit 4 and
// the rest of the attributes of the entry that maps the caller's stack. Page numbers are
// 20-bit; higher bits are lost.
bool OsMapPhysicalPage(void* page, uint32_t pageNumber, uint8_t attributes, uint64_t* oldEntry);
BOOLEAN OsIsAddressValid(void* address);
