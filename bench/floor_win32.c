/* The floors that bench/windows.sh sets the Windows launcher against: what the launcher's work
 * costs under Wine when done by the shortest program that does it, with the same WinINet, the
 * same server and proxy (http_proxy) and the same files.
 *
 *   floor_win32.exe start PAGE_URL PROGRAM
 *       one GET of the page, Sleep(230) for the fade, CreateProcessW of PROGRAM;
 *   floor_win32.exe update PAGE_URL UPDATE_URL FILE
 *       one GET of the page, then the update in InternetReadFile reads of 64 KiB, each written to
 *       FILE and hashed (SHA-512, libgcrypt as in the launcher) on a worker thread, then
 *       CreateProcessW of FILE;
 *   floor_win32.exe download UPDATE_URL
 *       the update's reads and their hash, nothing written or started.
 *
 * With the update it prints the hash's first bytes (so that the hash is not left out) and
 * "download_ms=" the time from the update's request to its hash. It exits 0 once it has started
 * the program, 1 on any failure, and waits for nothing that it starts. */
#include <windows.h>

#include <gcrypt.h>
#include <wininet.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define READ_SIZE (64 * 1024)
#define SLOTS 8

static HINTERNET session;

static void Fail(const char* what) {
  fprintf(stderr, "floor_win32: %s failed (%lu)\n", what, (unsigned long)GetLastError());
  exit(1);
}

static wchar_t* Wide(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  wchar_t* wide = malloc(sizeof(wchar_t) * (size_t)length);
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, length);
  return wide;
}

/* The session through http_proxy, as the launcher's (host:port, without its scheme). */
static void OpenSession(void) {
  const char* proxy = getenv("http_proxy");
  if (proxy == NULL || *proxy == '\0') {
    session = InternetOpenW(L"floor", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
  } else {
    if (strncmp(proxy, "http://", 7) == 0) proxy += 7;
    char server[256];
    snprintf(server, sizeof server, "%s", proxy);
    char* slash = strchr(server, '/');
    if (slash != NULL) *slash = '\0';
    session = InternetOpenW(L"floor", INTERNET_OPEN_TYPE_PROXY, Wide(server), NULL, 0);
  }
  if (session == NULL) Fail("InternetOpenW");
}

static HINTERNET Get(const char* url) {
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  HINTERNET request = InternetOpenUrlW(session, Wide(url), NULL, 0, flags, 0);
  if (request == NULL) Fail("InternetOpenUrlW");
  return request;
}

static void GetPage(const char* url) {
  HINTERNET request = Get(url);
  static char page[READ_SIZE];
  DWORD read = 0;
  do {
    if (!InternetReadFile(request, page, sizeof page, &read)) Fail("InternetReadFile (page)");
  } while (read != 0);
  InternetCloseHandle(request);
}

/* The hash's worker: slots filled by the reader, hashed in order. */
static char slots[SLOTS][READ_SIZE];
static DWORD slotSizes[SLOTS];
static HANDLE filled, emptied;
static gcry_md_hd_t hash;

static DWORD WINAPI HashSlots(void* unused) {
  (void)unused;
  for (int slot = 0;; slot = (slot + 1) % SLOTS) {
    WaitForSingleObject(filled, INFINITE);
    if (slotSizes[slot] == 0) return 0;
    gcry_md_write(hash, slots[slot], slotSizes[slot]);
    ReleaseSemaphore(emptied, 1, NULL);
  }
}

static void Download(const char* url, HANDLE file) {
  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  if (gcry_check_version(NULL) == NULL) Fail("gcry_check_version");
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  if (gcry_md_open(&hash, GCRY_MD_SHA512, 0) != 0) Fail("gcry_md_open");
  filled = CreateSemaphoreW(NULL, 0, SLOTS, NULL);
  emptied = CreateSemaphoreW(NULL, SLOTS, SLOTS, NULL);
  HANDLE worker = CreateThread(NULL, 0, HashSlots, NULL, 0, NULL);
  HINTERNET request = Get(url);
  for (int slot = 0;; slot = (slot + 1) % SLOTS) {
    WaitForSingleObject(emptied, INFINITE);
    DWORD read = 0;
    if (!InternetReadFile(request, slots[slot], READ_SIZE, &read)) Fail("InternetReadFile");
    DWORD written = 0;
    if (read != 0 && file != INVALID_HANDLE_VALUE &&
        (!WriteFile(file, slots[slot], read, &written, NULL) || written != read))
      Fail("WriteFile");
    slotSizes[slot] = read;
    ReleaseSemaphore(filled, 1, NULL);
    if (read == 0) break;
  }
  InternetCloseHandle(request);
  WaitForSingleObject(worker, INFINITE);
  const unsigned char* digest = gcry_md_read(hash, GCRY_MD_SHA512);
  QueryPerformanceCounter(&ended);
  /* From the update's request to its hash: what bench/windows.sh sets the launcher's download
   * against. */
  printf("sha512=%02x%02x%02x%02x\ndownload_ms=%.1f\n", digest[0], digest[1], digest[2], digest[3],
         (double)(ended.QuadPart - started.QuadPart) * 1e3 / (double)frequency.QuadPart);
  fflush(stdout);
}

static void Start(const char* program) {
  wchar_t* path = Wide(program);
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(path, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    Fail("CreateProcessW");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "start") == 0) {
    OpenSession();
    GetPage(argv[2]);
    Sleep(230);
    Start(argv[3]);
  } else if (argc == 5 && strcmp(argv[1], "update") == 0) {
    OpenSession();
    GetPage(argv[2]);
    wchar_t* path = Wide(argv[4]);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW");
    Download(argv[3], file);
    CloseHandle(file);
    Start(argv[4]);
  } else if (argc == 3 && strcmp(argv[1], "download") == 0) {
    OpenSession();
    Download(argv[2], INVALID_HANDLE_VALUE);
  } else {
    fprintf(stderr,
            "usage: floor_win32.exe start PAGE_URL PROGRAM | update PAGE_URL UPDATE_URL FILE |"
            " download UPDATE_URL\n");
    return 2;
  }
  return 0;
}
