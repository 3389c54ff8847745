/* Scheduler scenarios as a module's threads live them: the host calls one scenario function, which
   creates and starts its threads as a module's start would, then lets IOP time pass. The threads
   note what they do, in order, in `report`, which the host reads back. */

typedef unsigned int u32;

typedef struct {
    u32 attr;
    u32 option;
    void (*entry)(void* argument);
    u32 stackSize;
    u32 priority;
} ThreadParam;
typedef struct {
    u32 attr;
    u32 option;
    int initial;
    int maximum;
} SemaParam;
typedef struct {
    u32 attr;
    u32 option;
    u32 initial;
    u32 maximum;
    int current;
    int waiting;
} SemaStatus;
typedef struct {
    u32 attr;
    u32 option;
    u32 bits;
} EventFlagParam;
typedef struct {
    u32 attr;
    u32 option;
    u32 initial;
    u32 current;
    u32 waiting;
} EventFlagStatus;
typedef struct {
    u32 low;
    u32 high;
} SysClock;

int CreateThread(ThreadParam* param);
int StartThread(int thread, void* argument);
int ChangeThreadPriority(int thread, int priority);
int RotateThreadReadyQueue(int priority);
int SleepThread(void);
int iWakeupThread(int thread);
int DelayThread(u32 microseconds);
int GetSystemTime(SysClock* clock);
int SetAlarm(SysClock* clock, u32 (*handler)(void* argument), void* argument);
int CreateSema(SemaParam* param);
int SignalSema(int sema);
int WaitSema(int sema);
int ReferSemaStatus(int sema, SemaStatus* status);
int CreateEventFlag(EventFlagParam* param);
int SetEventFlag(int flag, u32 bits);
int WaitEventFlag(int flag, u32 bits, int mode, u32* result);
int ReferEventFlagStatus(int flag, EventFlagStatus* status);

#define WAIT_ALL 0x00
#define WAIT_ANY 0x01
#define WAIT_CLEAR 0x10

/* What the host reads back. */
struct ScenarioReport {
    char log[64];
    u32 length;
    u32 start;     /* IOP time when the scenario started its threads */
    u32 times[8];  /* IOP times the threads noted */
    u32 words[8];  /* results the scenario keeps */
    u32 spins;     /* rounds of the busy thread */
};

struct ScenarioReport report;

static void note(char event) {
    if (report.length < sizeof report.log) {
        report.log[report.length++] = event;
    }
}

static u32 now(void) {
    SysClock clock;
    GetSystemTime(&clock);
    return clock.low;
}

static int create(void (*entry)(void*), u32 priority) {
    ThreadParam param = {0, 0, entry, 0x800, priority};
    return CreateThread(&param);
}

static int spawn(void (*entry)(void*), u32 priority, void* argument) {
    const int thread = create(entry, priority);
    StartThread(thread, argument);
    return thread;
}

/* ---- Priorities and rotation ---------------------------------------------------------------- */

static int lateThread;

static void late(void* argument) {
    (void)argument;
    note('E');
}

static void last(void* argument) {
    (void)argument;
    note('D');
}

/* Three peers take turns by rotating; B starts a more urgent thread on its second turn, C drops
   below the last thread on its third. */
static void peer(void* argument) {
    const char letter = (char)(int)argument;
    for (int round = 0; round < 3; ++round) {
        note(letter);
        if (letter == 'B' && round == 1) {
            StartThread(lateThread, 0);
        }
        if (letter == 'C' && round == 2) {
            ChangeThreadPriority(0, 50);
        }
        RotateThreadReadyQueue(0);
    }
    if (letter == 'C') {
        note('c');
    }
}

void scenarioRotation(void) {
    lateThread = create(late, 20);
    spawn(peer, 30, (void*)'A');
    spawn(peer, 30, (void*)'B');
    spawn(peer, 30, (void*)'C');
    spawn(last, 40, 0);
}

/* ---- Delays against a busy thread ----------------------------------------------------------- */

static const struct {
    char letter;
    u32 microseconds;
} delays[3] = {{'A', 3000}, {'B', 1000}, {'C', 2000}};

static void delayer(void* argument) {
    const int i = (int)argument;
    DelayThread(delays[i].microseconds);
    report.times[i] = now();
    note(delays[i].letter);
}

static void spinner(void* argument) {
    (void)argument;
    volatile u32* spins = &report.spins;
    for (;;) {
        *spins = *spins + 1;
    }
}

/* The more urgent a delayer, the longer its delay: they wake in time order, each on time although
   a busy thread holds the processor meanwhile. */
void scenarioDelays(void) {
    report.start = now();
    for (int i = 0; i < 3; ++i) {
        spawn(delayer, 10 + 10 * (u32)i, (void*)i);
    }
    spawn(spinner, 50, 0);
}

/* ---- Semaphore and event-flag waits --------------------------------------------------------- */

static int items, gate, flag;

static void consumer(void* argument) {
    (void)argument;
    for (int i = 0; i < 3; ++i) {
        WaitSema(items);
        note('c');
    }
}

static void producer(void* argument) {
    (void)argument;
    for (int i = 0; i < 3; ++i) {
        note('p');
        SignalSema(items);
        RotateThreadReadyQueue(0);
    }
}

static void allWaiter(void* argument) {
    (void)argument;
    u32 bits = 0;
    report.words[1] = (u32)WaitEventFlag(flag, 0x3, WAIT_ALL, &bits);
    report.words[2] = bits;
    note('A');
}

static void anyClearWaiter(void* argument) {
    (void)argument;
    u32 bits = 0;
    report.words[3] = (u32)WaitEventFlag(flag, 0x6, WAIT_ANY | WAIT_CLEAR, &bits);
    report.words[4] = bits;
    note('O');
}

/* Ends in a tail call: the wait is its last act, made with the thread's own return address. */
static void tailWaiter(void* argument) {
    (void)argument;
    note('t');
    WaitSema(gate);
}

static void setter(void* argument) {
    (void)argument;
    note('s');
    SetEventFlag(flag, 0x1); /* satisfies neither waiter */
    RotateThreadReadyQueue(0);
    note('1');
    SetEventFlag(flag, 0x2); /* both: the all-waiter sees 0x3, the any-waiter clears the flag */
    RotateThreadReadyQueue(0);
    EventFlagStatus flagStatus;
    ReferEventFlagStatus(flag, &flagStatus);
    report.words[5] = flagStatus.current;
    SignalSema(gate);
    SemaStatus semaStatus;
    ReferSemaStatus(gate, &semaStatus);
    report.words[6] = (u32)semaStatus.current;
    report.words[7] = (u32)semaStatus.waiting;
    note('e');
}

void scenarioWaits(void) {
    SemaParam none = {0, 0, 0, 3};
    items = CreateSema(&none);
    gate = CreateSema(&none);
    EventFlagParam clear = {0, 0, 0};
    flag = CreateEventFlag(&clear);
    spawn(consumer, 10, 0);
    spawn(allWaiter, 11, 0);
    spawn(anyClearWaiter, 12, 0);
    report.words[0] = (u32)spawn(tailWaiter, 13, 0);
    spawn(producer, 20, 0);
    spawn(setter, 40, 0);
}

/* ---- An alarm that wakes a sleeping thread -------------------------------------------------- */

#define ALARM_INTERVAL 36864 /* 1 ms of IOP time */

static int sleeper;
static u32 alarms;

static u32 onAlarm(void* argument) {
    (void)argument;
    alarms = alarms + 1;
    iWakeupThread(sleeper);
    return alarms < 3 ? ALARM_INTERVAL : 0;
}

static void sleepy(void* argument) {
    (void)argument;
    for (int i = 0; i < 4; ++i) {
        SleepThread();
        report.times[i] = now();
        note('w');
    }
}

/* The alarm comes three times, an interval apart, then ends: the fourth sleep lasts. */
void scenarioAlarm(void) {
    sleeper = spawn(sleepy, 20, 0);
    SysClock delay = {ALARM_INTERVAL, 0};
    report.start = now();
    report.words[0] = (u32)SetAlarm(&delay, onAlarm, 0);
}
