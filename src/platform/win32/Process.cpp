// Hidden child processes on Windows.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include "platform/Process.h"
#include "platform/win32/Wide.h"

// From werapi.h, which the MinGW headers cannot compile on their own; the function is kernel32's.
extern "C" HRESULT WINAPI WerSetFlags(DWORD Flags);
#ifndef WER_FAULT_REPORTING_FLAG_NOHEAP
#define WER_FAULT_REPORTING_FLAG_NOHEAP 1
#endif

namespace kelvo::platform {

bool IsRunnableFile(const std::string& Path) {
  const DWORD Attributes = ::GetFileAttributesW(win32::Utf8ToWide(Path).c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// A handle the child inherits for one of its standard streams.
HANDLE InheritableFile(const std::wstring& Path, DWORD Access, DWORD Creation) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  return ::CreateFileW(Path.c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit, Creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Ends the job (the child and all it started) and waits until the child is gone.
int EndJob(HANDLE Job, HANDLE Process) {
  ::TerminateJobObject(Job, 1);
  ::WaitForSingleObject(Process, INFINITE);
  return -1;
}

}  // namespace

int RunHiddenProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& ErrorPrefix) {
  return RunHiddenProcess(Program, Args, ErrorPrefix, THiddenRunOptions{});
}

int RunHiddenProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& ErrorPrefix,
                     const THiddenRunOptions& Options) {
  // No application name: the system finds Program the way a command line would (the program's own
  // folder, the current folder, the system folders, then PATH; ".exe" is added to a bare name).
  std::wstring CommandLine = win32::Utf8ToWide(WindowsCommandLine(Program, Args));
  STARTUPINFOEXW Startup{};
  Startup.StartupInfo.cb = sizeof Startup;
  DWORD Flags = CREATE_NO_WINDOW;
  BOOL Inherit = FALSE;

  // The output file (and NUL as input) are the only handles the child inherits: the list names them.
  win32::THandle Input, Output;
  std::vector<char> AttributeBuffer;
  HANDLE Inherited[2] = {};
  if (!Options.OutputPath.empty()) {
    Input.Reset(InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING));
    Output.Reset(InheritableFile(win32::Utf8ToWide(Options.OutputPath), GENERIC_WRITE, CREATE_ALWAYS));
    if (!Input.Valid() || !Output.Valid()) throw EProcessStartError(ErrorPrefix + win32::LastErrorMessage());
    Inherited[0] = Input.Get();
    Inherited[1] = Output.Get();
    SIZE_T Size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &Size);
    AttributeBuffer.resize(Size);
    auto* List = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeBuffer.data());
    if (!::InitializeProcThreadAttributeList(List, 1, 0, &Size) ||
        !::UpdateProcThreadAttribute(List, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Inherited, sizeof Inherited, nullptr,
                                     nullptr))
      throw EProcessStartError(ErrorPrefix + win32::LastErrorMessage());
    Startup.lpAttributeList = List;
    Startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    Startup.StartupInfo.hStdInput = Input.Get();
    Startup.StartupInfo.hStdOutput = Output.Get();
    Startup.StartupInfo.hStdError = Output.Get();
    Flags |= EXTENDED_STARTUPINFO_PRESENT;
    Inherit = TRUE;
  }
  // A run that may be stopped lives in a job of its own, so that stopping it ends what it started
  // too; it starts suspended until it is in the job.
  win32::THandle Job;
  if (Options.Poll) {
    Job.Reset(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
    Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!Job.Valid() ||
        !::SetInformationJobObject(Job.Get(), JobObjectExtendedLimitInformation, &Limits, sizeof Limits))
      throw EProcessStartError(ErrorPrefix + win32::LastErrorMessage());
    Flags |= CREATE_SUSPENDED;
  }

  PROCESS_INFORMATION Info{};
  const BOOL Started = ::CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, Inherit, Flags, nullptr, nullptr,
                                        &Startup.StartupInfo, &Info);
  const DWORD StartError = ::GetLastError();
  if (Startup.lpAttributeList) ::DeleteProcThreadAttributeList(Startup.lpAttributeList);
  if (!Started) throw EProcessStartError(ErrorPrefix + win32::SystemMessage(StartError));
  const win32::THandle Process(Info.hProcess);
  const win32::THandle Thread(Info.hThread);
  Input.Reset();
  Output.Reset();

  if (Options.Poll) {
    if (!::AssignProcessToJobObject(Job.Get(), Process.Get())) {
      const DWORD Error = ::GetLastError();
      ::TerminateProcess(Process.Get(), 1);
      throw EProcessStartError(ErrorPrefix + win32::SystemMessage(Error));
    }
    ::ResumeThread(Thread.Get());
    while (::WaitForSingleObject(Process.Get(), 50) == WAIT_TIMEOUT)
      if (Options.Poll()) return EndJob(Job.Get(), Process.Get());
  } else if (::WaitForSingleObject(Process.Get(), INFINITE) != WAIT_OBJECT_0) {
    return -1;
  }
  DWORD ExitCode = 0;
  if (!::GetExitCodeProcess(Process.Get(), &ExitCode)) return -1;
  return static_cast<int>(ExitCode);
}

bool KeepSecretsOutOfCoreDumps() {
  // Dumps that error reporting makes of this process leave the heap out.
  const bool NoHeapInDumps = SUCCEEDED(::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP));
  // The user's processes may see, wait for and end this one, nothing more; OWNER RIGHTS (OW) keeps
  // the owner from granting itself more by rewriting the list. SYSTEM keeps everything.
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  bool Closed = false;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;0x00101001;;;OW)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                             &Descriptor, nullptr)) {
    BOOL Present = FALSE;
    BOOL Defaulted = FALSE;
    PACL Dacl = nullptr;
    Closed = ::GetSecurityDescriptorDacl(Descriptor, &Present, &Dacl, &Defaulted) &&
             ::SetKernelObjectSecurity(::GetCurrentProcess(), DACL_SECURITY_INFORMATION, Descriptor);
    ::LocalFree(Descriptor);
  }
  return NoHeapInDumps && Closed;
}

}  // namespace kelvo::platform
